// The serial boards answer only a line set up as the real boards speak, and
// the compass only the commands it knows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "sim/devices/compass_device.h"
#include "sim/devices/i2c_board.h"
#include "sim/devices/register_device.h"
#include "sim/devices/ultrasonic_board.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes that came within `ms` on a descriptor (at most `n`).
Bytes read_for(int fd, size_t n, int ms) {
  Bytes got;
  // The deadline is fixed once, so bytes that trickle in one by one cannot stretch the wait beyond
  // `ms`.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < n) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fd, POLLIN, 0};
    // The check on `left` has to come first: poll takes a negative timeout as "wait forever".
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    uint8_t b[16];
    // Capped at what is still wanted, so bytes beyond `n` stay queued for the next call.
    ssize_t k = read(fd, b, std::min(sizeof b, n - got.size()));
    if (k <= 0) break;
    got.insert(got.end(), b, b + k);
  }
  return got;
}

// A failed ASSERT here returns from this helper only; the calling test records the failure and
// goes on. Without `raw` the line keeps its other modes and only the speed changes.
void set_line(int fd, speed_t speed, bool raw) {
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  if (raw) {
    cfmakeraw(&tio);
    // With both at zero a read returns at once with whatever has come, so the waiting is left to
    // poll in `read_for`.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
  }
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
}

// One way to set up the line and whether the board should reply. `speed` and `raw` have no effect
// on the line when `configure` is false.
struct LineCase {
  const char* name;
  bool configure;
  speed_t speed;
  bool raw;
  bool answered;
};

TEST(UltrasonicBoardLine, AnswersOnlyARawLineAt9600) {
  const LineCase cases[] = {
      {"never configured", false, B0, false, false},
      {"line mode at 9600", true, B9600, false, false},
      {"raw at 38400", true, B38400, true, false},
      {"raw at 9600", true, B9600, true, true},
  };
  for (const auto& c : cases) {
    // A new board for each case, so that `exchanges()[0]` below belongs to this case's request.
    sim::UltrasonicBoard board;
    board.set_reading(1, 0x012C);
    int fd = open(board.terminal_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    if (c.configure) set_line(fd, c.speed, c.raw);
    const uint8_t request = 1;
    ASSERT_EQ(write(fd, &request, 1), 1);
    // Unanswered requests are expected among the exchanges too, so silence is checked on the
    // record instead of by waiting for bytes that never come.
    ASSERT_TRUE(board.log().wait_until([&](const auto&) { return !board.exchanges().empty(); },
                                       std::chrono::seconds(5)));
    auto e = board.exchanges()[0];
    EXPECT_EQ(e.line.raw, c.raw && c.configure) << c.name;
    if (c.answered) {
      // The reading goes low byte first: 0x012C (300) is sent as 2C, 01.
      EXPECT_EQ(e.reply, (Bytes{0x2C, 0x01})) << c.name;
      EXPECT_EQ(read_for(fd, 2, 5000), (Bytes{0x2C, 0x01})) << c.name;
    } else {
      EXPECT_TRUE(e.reply.empty()) << c.name;
    }
    close(fd);
  }
}

TEST(I2cBoardLine, AnswersOnlyARawLineAt230400) {
  const LineCase cases[] = {
      {"never configured", false, B0, false, false},
      {"raw at 9600", true, B9600, true, false},
      {"raw at 230400", true, B230400, true, true},
  };
  for (const auto& c : cases) {
    sim::I2cBoard board;
    board.plug(0x21, std::make_shared<sim::RegisterDevice>());
    int fd = open(board.terminal_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    if (c.configure) set_line(fd, c.speed, c.raw);
    // A write transfer with no data: address 0x21 shifted left gives 0x42, low bit clear for
    // writing, then a count of zero.
    const uint8_t probe[2] = {0x21 << 1, 0};
    ASSERT_EQ(write(fd, probe, 2), 2);
    ASSERT_TRUE(board.log().wait_until([&](const auto&) { return !board.exchanges().empty(); },
                                       std::chrono::seconds(5)));
    auto e = board.exchanges()[0];
    EXPECT_EQ(e.status, c.answered ? 0 : -1) << c.name;
    if (c.answered) {
      // One byte of value 0, the status, not an empty vector.
      EXPECT_EQ(read_for(fd, 1, 5000), Bytes{0}) << c.name;
    }
    close(fd);
  }
}

// The compass on a board line set up as the library does.
class CompassOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    compass->set_heading_tenths(1234);
    board.plug(0x21, compass);
    fd = open(board.terminal_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    set_line(fd, B230400, true);
  }
  void TearDown() override { close(fd); }
  // A write transfer: the status and the count byte.
  Bytes write_transfer(const Bytes& data) {
    // The count is a single byte, so `data` must stay within 255 bytes.
    Bytes out{0x21 << 1, static_cast<uint8_t>(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    EXPECT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    return read_for(fd, 2, 5000);
  }
  // A read transfer of two bytes: the status and the data.
  Bytes read_transfer() {
    const uint8_t header[2] = {(0x21 << 1) | 1, 2};
    EXPECT_EQ(write(fd, header, 2), 2);
    // A refused read brings the status byte alone, so this then waits out the full second before
    // returning one byte.
    return read_for(fd, 3, 1000);
  }

  sim::I2cBoard board;
  std::shared_ptr<sim::CompassDevice> compass = std::make_shared<sim::CompassDevice>();
  int fd = -1;
};

TEST_F(CompassOnTheBus, ReadsOnlyAfterAMeasureAndOnceForEach) {
  EXPECT_EQ(read_transfer(), Bytes{1}) << "nothing measured: not acknowledged";
  EXPECT_EQ(write_transfer({0x41}), (Bytes{0, 1}));
  // High byte first, unlike the ultrasonic board: 0x04D2 is 1234, the tenths set in SetUp.
  EXPECT_EQ(read_transfer(), (Bytes{0, 0x04, 0xD2}));
  EXPECT_EQ(read_transfer(), Bytes{1}) << "the measurement was read already";
}

TEST_F(CompassOnTheBus, UnknownCommandIsNotTaken) {
  EXPECT_EQ(write_transfer({0x42}), (Bytes{0, 0}));
  EXPECT_EQ(write_transfer({0x43, 0x00}), (Bytes{0, 1})) << "taken up to the unknown byte";
  EXPECT_TRUE(compass->calibrating());
  // Neither transfer counted as a measurement, which is why the read that follows is refused.
  EXPECT_EQ(compass->measurements(), 0);
  EXPECT_EQ(read_transfer(), Bytes{1});
}

}  // namespace
