// The serial line routines on an emulated board's terminal.
#include "sensing/serial_func.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "sim/devices/ultrasonic_board.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::UltrasonicBoard;
using std::chrono::milliseconds;

// Opens the terminal of an emulated board as a program would and runs the serial routines on it,
// checking both ends: the line's settings and return values on the descriptor, and the bytes on
// the board. The fixture opens the line before each test and closes it afterwards. Bytes cross the
// terminal with a delay, so inject_and_wait() and received() hold a test back until they have
// arrived.
class SerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Silent, so that request bytes are only recorded, never answered.
    board.set_silent(true);
    fd = open(board.terminal_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
  }
  void inject_and_wait(const Bytes& bytes) {
    int before = board.pending_for_program();
    board.inject(bytes);
    // Polls for about five seconds at most. The count is taken relative to what was already
    // waiting, so earlier unread bytes do not end the wait too soon.
    for (int i = 0; i < 5000 && board.pending_for_program() < before + int(bytes.size()); ++i)
      usleep(1000);
    ASSERT_EQ(board.pending_for_program(), before + int(bytes.size()));
  }
  bool received(size_t n) {
    // Waits for at least n bytes; callers then compare the whole list, so a surplus byte already
    // received shows up there.
    return board.log().wait_until(
        [&](const std::vector<sim::LogEntry>&) { return board.requests().size() >= n; },
        milliseconds(5000));
  }

  UltrasonicBoard board;
  int fd = -1;
};

// Compares field by field, since a bytewise comparison would also take in any padding of the
// structure.
bool same(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST_F(SerialLine, SetsRaw9600AndRestoresExactlyWhatWasThere) {
  // Something unlike the raw line, so that a restore cannot pass by accident.
  termios before{};
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  before.c_iflag |= ICRNL | IXON;
  before.c_oflag |= OPOST;
  before.c_lflag |= ICANON | ECHO;
  before.c_cc[VMIN] = 4;
  cfsetispeed(&before, B38400);
  cfsetospeed(&before, B38400);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
  // Read back because a terminal may not take every setting as asked; the later comparisons need
  // what is really in force.
  ASSERT_EQ(tcgetattr(fd, &before), 0);

  termios saved{};
  EXPECT_EQ(set_serial_port(fd, &saved), 0);
  EXPECT_TRUE(same(saved, before));
  termios now{};
  ASSERT_EQ(tcgetattr(fd, &now), 0);
  EXPECT_EQ(now.c_iflag, tcflag_t{IGNPAR});
  EXPECT_EQ(now.c_oflag, 0u);
  // Masked to the bits that matter for the line, as the terminal may hold others in this field.
  EXPECT_EQ(now.c_cflag & (CBAUD | CSIZE | CSTOPB | PARENB | CREAD | CLOCAL | CRTSCTS),
            tcflag_t{B9600 | CS8 | CREAD | CLOCAL});
  EXPECT_EQ(now.c_lflag, 0u);
  EXPECT_EQ(now.c_cc[VMIN], 1);
  EXPECT_EQ(now.c_cc[VTIME], 0);
  EXPECT_EQ(cfgetospeed(&now), speed_t{B9600});

  close_serial_port(fd, &saved);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
  // The settings belong to the terminal, not to the descriptor, so a new open sees what was
  // restored. Storing it in fd lets TearDown close it.
  fd = open(board.terminal_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(tcgetattr(fd, &now), 0);
  EXPECT_TRUE(same(now, before));
}

TEST_F(SerialLine, ConfiguringDiscardsBytesNobodyHasRead) {
  // Noise waiting on a line left raw (in line mode it would wait for a line
  // end before it could be counted).
  termios raw{};
  ASSERT_EQ(tcgetattr(fd, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &raw), 0);
  inject_and_wait({0x5A, 0xA5});
  termios saved{};
  set_serial_port(fd, &saved);
  EXPECT_EQ(board.pending_for_program(), 0);
  // With the noise gone there is nothing to read, and 0 is what a wait without a byte gives.
  EXPECT_EQ(get_serial_char(fd), 0);
}

TEST_F(SerialLine, ByteWaitIsBoundedAndBytesAreUnsigned) {
  termios saved{};
  set_serial_port(fd, &saved);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get_serial_char(fd), 0);
  auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the call really waited; the upper one is wide, so a busy machine
  // does not fail it.
  EXPECT_GE(waited, milliseconds(45));
  EXPECT_LT(waited, milliseconds(2000));

  // 0xFF must come out as 255, not -1. The 0x00 looks the same as a wait that ran out, so the 0x2C
  // after it shows that the zero byte was taken.
  inject_and_wait({0xFF, 0x00, 0x2C});
  EXPECT_EQ(get_serial_char(fd), 255);
  EXPECT_EQ(get_serial_char(fd), 0);
  EXPECT_EQ(get_serial_char(fd), 0x2C);
}

// A caller that polls in a loop is still held to the usual pace when its line did not open.
TEST_F(SerialLine, InvalidDescriptorWaitsOutTheTimeInsteadOfFailingAtOnce) {
  for (int bad : {-1, 100000}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get_serial_char(bad), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(45)) << bad;
  }
}

TEST_F(SerialLine, WritesCarryExactlyTheirBytes) {
  termios saved{};
  set_serial_port(fd, &saved);
  EXPECT_EQ(put_serial_string(fd, ""), 0);
  EXPECT_EQ(put_serial_string(fd, "\x01"), 0);
  // Only the low byte goes out: 0x104 is sent as 0x04.
  EXPECT_EQ(put_serial_char(fd, 0x104), 0);
  EXPECT_EQ(put_serial_string(fd, "ab"), 0);
  // Four bytes in all: none from the empty string, one from each of the next two calls and two
  // from "ab".
  ASSERT_TRUE(received(4));
  EXPECT_EQ(board.requests(), (Bytes{0x01, 0x04, 'a', 'b'}));
}

TEST_F(SerialLine, FailedWritesReportMinusOne) {
  EXPECT_EQ(put_serial_char(-1, 'x'), -1);
  EXPECT_EQ(put_serial_string(-1, "x"), -1);
}

}  // namespace
