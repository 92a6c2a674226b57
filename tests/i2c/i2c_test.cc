// The I2C bridge library against the emulated board: the wire exchanges, every
// failure a board or a line can cause (diagnostic, result, errno, bus reset as
// the board sees it), the registry and device-list rules, and the locking.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/i2c/i2c_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using i2c_test::lib;
using i2c_test::stderr_of;
using sim::I2cBoard;
using Fault = sim::I2cBoard::Fault;

constexpr uint8_t kRegs = 0x50;

// Leaves the bus closed, because many tests examine the opening itself; the others call open_bus()
// first.
class I2cBus : public i2c_test::BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    board.plug(kRegs, regs);
    // The XOR makes each value differ from its index: register 0 holds 0x5A, register 0x5A holds
    // 0.
    for (int i = 0; i < 256; ++i) regs->set_register(static_cast<uint8_t>(i), static_cast<uint8_t>(i ^ 0x5A));
  }
  std::shared_ptr<sim::RegisterDevice> regs = std::make_shared<sim::RegisterDevice>();
};

// --- opening and closing buses ----------------------------------------------

TEST_F(I2cBus, OpenSetsTheLineRawAndSendsABreak) {
  int before = i2c_test::breaks;
  bus = i2cBusOpen(path.c_str());
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(i2c_test::breaks - before, 1);
  EXPECT_STREQ(bus->path, path.c_str());
  // busses is the head of a ring, and a newly opened bus is linked right behind it.
  EXPECT_EQ(busses->next, bus);
  termios tio;
  ASSERT_EQ(tcgetattr(bus->fd, &tio), 0);
  // With all these flags clear the terminal layer neither translates, echoes nor collects lines,
  // so any byte value passes unchanged in both directions.
  EXPECT_EQ(tio.c_iflag, 0u);
  EXPECT_EQ(tio.c_oflag, 0u);
  EXPECT_EQ(tio.c_lflag, 0u);
  // The mask leaves out bits such as the speed, which Linux also keeps in this field. What remains
  // demands 8 data bits, no parity, one stop bit and no hardware handshake.
  EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | PARENB | CREAD | CLOCAL | CRTSCTS),
            static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
  // With VMIN 0 and VTIME 1 a read returns after a tenth of a second even if nothing came. This is
  // the 100 ms time-out the library builds on.
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 1);
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B230400));
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B230400));
  EXPECT_EQ(board.opens(), 1);
  // The board meets its first header on that line.
  board.clear_exchanges();
  // Nothing is plugged in at 0x7F; the probe just makes traffic, so its result is ignored.
  i2cBusHasDevice(bus, 0x7F);
  auto ex = board.exchanges();
  ASSERT_FALSE(ex.empty());
  EXPECT_TRUE(ex[0].line.raw);
  EXPECT_TRUE(ex[0].line.at(B230400));
}

TEST_F(I2cBus, OpenFailuresPrintTheirLineAndLeaveErrnoAtTheCause) {
  // The cases fail one step later each: at the open, at the line settings, at the break. The later
  // ones have a descriptor to give back, and that must not disturb errno.
  const struct {
    const char* name;
    std::string path;
    int break_error;
    std::string err;
    int err_no;
  } cases[] = {
      {"missing file", dir + "/ttyUSB-KEBO9", 0,
       lib("i2cBusOpen", 154, "open: " + dir + "/ttyUSB-KEBO9: No such file or directory\n"),
       ENOENT},
      {"not a terminal", "/dev/null", 0,
       lib("i2cConfigTermios", 83, "tcsetattr: /dev/null: Inappropriate ioctl for device\n"),
       ENOTTY},
      {"break refused", path, EIO, lib("i2cBusOpen", 167, "tcsendbreak: " + path + ": Input/output error\n"),
       EIO},
  };
  for (const auto& c : cases) {
    i2c_test::break_error = c.break_error;
    I2cBusHandle* b = nullptr;
    std::string err = stderr_of([&] { b = i2cBusOpen(c.path.c_str()); });
    int e = errno;
    EXPECT_EQ(b, nullptr) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(e, c.err_no) << c.name;
    // A ring with no bus in it has its head pointing to itself.
    EXPECT_EQ(busses->next, busses) << c.name << ": nothing left in the registry";
  }
  // A failed break disarms itself; this covers the case where the open never got as far as the
  // break.
  i2c_test::break_error = 0;
  // The board's path is free again after the failed open.
  bus = i2cBusOpen(path.c_str());
  EXPECT_NE(bus, nullptr);
}

TEST_F(I2cBus, PathLongerThanItsBufferIsRefused) {
  // The slash and 255 letters make exactly 256 characters, the longest path accepted; one more
  // makes 257.
  std::string longest = "/" + std::string(255, 'x');
  std::string too_long = longest + "y";
  I2cBusHandle* b = nullptr;
  std::string err = stderr_of([&] { b = i2cBusOpen(too_long.c_str()); });
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(b, nullptr);
  // The message quotes just the first 32 characters of the path, the slash and 31 letters.
  EXPECT_EQ(err, lib("i2cBusOpen", 128, "/" + std::string(31, 'x') +
                                            "...: path longer than 256 characters\n"));
  // 256 characters are taken (and fail only because there is no such file).
  err = stderr_of([&] { b = i2cBusOpen(longest.c_str()); });
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(err.find("(i2c.cc:154): open: " + longest + ": "), std::string::npos) << err;
}

TEST_F(I2cBus, RegistryRefusesAnOpenPathAndKeepsNewestFirst) {
  open_bus();
  I2cBoard other{"other"};
  std::string other_path = dir + "/ttyUSB-KEBO1";
  // Gives the second board a path of its own, since the registry tells buses apart by path.
  ASSERT_EQ(symlink(other.terminal_path().c_str(), other_path.c_str()), 0);

  I2cBusHandle* dup = nullptr;
  std::string err = stderr_of([&] { dup = i2cBusOpen(path.c_str()); });
  EXPECT_EQ(dup, nullptr);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(err, lib("i2cBusOpen", 105, path + ": I2C bus has been already opend\n"));
  EXPECT_EQ(i2cBusHasDevice(bus, kRegs), 1) << "the open bus stays usable";

  I2cBusHandle* second = i2cBusOpen(other_path.c_str());
  ASSERT_NE(second, nullptr);
  // The ring now runs head, second, bus, head.
  EXPECT_EQ(busses->next, second);
  EXPECT_EQ(second->next, bus);
  EXPECT_EQ(bus->next, busses);

  // Closing the older one unlinks it from behind the newer.
  i2cBusClose(bus);
  bus = nullptr;
  EXPECT_EQ(busses->next, second);
  EXPECT_EQ(second->next, busses);
  bus = i2cBusOpen(path.c_str());
  ASSERT_NE(bus, nullptr) << "a closed path can be opened again";
  // Reopening counts as new, so the older path moves in front of second.
  EXPECT_EQ(busses->next, bus);
  i2cBusClose(second);
  unlink(other_path.c_str());
}

// A second open of a path that another thread is still opening is refused
// without opening the device again, so the first owner's line is left alone.
TEST_F(I2cBus, PathBeingOpenedIsRefusedBeforeTheDeviceIsTouched) {
  std::thread first([&] { bus = i2cBusOpen(path.c_str()); });
  // The first open has the device and now waits 100 ms after its break.
  ASSERT_TRUE(board.wait_opens(1));
  I2cBusHandle* dup = nullptr;
  // The refusal has to come while the first open is still waiting, so the path must be registered
  // before that open is finished. Until the join, bus belongs to the other thread and is not read
  // here.
  std::string err = stderr_of([&] { dup = i2cBusOpen(path.c_str()); });
  first.join();
  EXPECT_EQ(dup, nullptr);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(err, lib("i2cBusOpen", 105, path + ": I2C bus has been already opend\n"));
  ASSERT_NE(bus, nullptr);
  // Waits well past the 100 ms pause for a second open that must not come.
  EXPECT_FALSE(board.wait_opens(2, std::chrono::milliseconds(300))) << "opened twice";
  EXPECT_EQ(busses->next, bus);
  EXPECT_EQ(bus->next, busses);
}

// A path whose open failed is free again.
TEST_F(I2cBus, FailedOpenGivesItsPathBack) {
  // With the device file gone the open fails after the path was reserved; open_bus() below works
  // only if the reservation was dropped.
  pull_out();
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(i2cBusOpen(path.c_str()), nullptr); }).empty(), false);
  plug_in();
  open_bus();
}

TEST_F(I2cBus, CloseFlushesBreaksAndClosesTheLine) {
  open_bus();
  int before = i2c_test::breaks;
  i2cBusClose(bus);
  bus = nullptr;
  EXPECT_EQ(i2c_test::breaks - before, 1);
  // The board notices the close on its own thread of events, so the test waits for the entry and
  // does not look just once.
  EXPECT_TRUE(board.log().wait_until(
      [](const auto& log) { return !log.empty() && log.back().kind == sim::LogEntry::Kind::Close; },
      std::chrono::seconds(5)));
  i2cBusClose(nullptr);  // ignored
}

// --- probing ------------------------------------------------------------------

TEST_F(I2cBus, HasDeviceProbesWithAZeroLengthWriteHeader) {
  // A header of length 0 makes the device acknowledge its address without any data moving, so a
  // probe changes no register. Status 0 means somebody answered, 1 that nobody did.
  open_bus();
  EXPECT_EQ(i2cBusHasDevice(bus, kRegs), 1);
  EXPECT_EQ(i2cBusHasDevice(bus, 0x51), 0);
  auto ex = board.exchanges();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0].address, kRegs);
  EXPECT_FALSE(ex[0].read);
  EXPECT_EQ(ex[0].length, 0);
  EXPECT_EQ(ex[0].status, 0);
  EXPECT_EQ(ex[1].status, 1);
  EXPECT_TRUE(board.reopens().empty()) << "no acknowledge is no reason to reset";
}

TEST_F(I2cBus, HasDeviceRefusesWithoutTouchingTheLine) {
  open_bus();
  EXPECT_EQ(i2cBusHasDevice(nullptr, kRegs), 0);
  EXPECT_EQ(i2cBusHasDevice(bus, static_cast<char>(0x80)), 0);
  // Shifted into a header byte, 0xD0 would lose its top bit and become 0xA0, the header of kRegs.
  // Without the range check the probe would find a device that is not at this address.
  EXPECT_EQ(i2cBusHasDevice(bus, static_cast<char>(0xD0)), 0);
  EXPECT_TRUE(line_untouched());
}

TEST_F(I2cBus, HasDeviceResetsAfterSilenceOrABoardError) {
  for (Fault f : {Fault::silence(), Fault::status(2), Fault::status(0x7F)}) {
    open_bus();
    board.add_fault(f);
    // Taken after open_bus(), whose own break must not count as the reset.
    int before = i2c_test::breaks;
    std::string err;
    err = stderr_of([&] { EXPECT_EQ(i2cBusHasDevice(bus, kRegs), 0); });
    // Unlike a transfer, a probe resets the bus without a message.
    EXPECT_EQ(err, "") << "the scan stays quiet";
    EXPECT_EQ(i2c_test::breaks - before, 1);
    EXPECT_TRUE(reset_seen());
    EXPECT_EQ(i2cBusHasDevice(bus, kRegs), 1) << "the bus works after the reset";
    i2cBusClose(bus);
    bus = nullptr;
  }
}

// --- resets, unplug and replug ----------------------------------------------------

TEST_F(I2cBus, ResetReopensBreaksAndWaits) {
  EXPECT_EQ(i2cBusReset(nullptr), -1);
  open_bus();
  int before = i2c_test::breaks;
  EXPECT_EQ(i2cBusReset(bus), 0);
  EXPECT_EQ(i2c_test::breaks - before, 1);
  EXPECT_TRUE(reset_seen());
}

TEST_F(I2cBus, UnpluggedBoardFailsEveryExchangeUntilPluggedInAgain) {
  open_bus();
  I2cDeviceHandle* dev = i2cDeviceOpen(bus, kRegs);
  ASSERT_NE(dev, nullptr);
  pull_out();
  // Removing the device file does not affect the descriptor already open, so the board must also
  // fall silent for the read to time out.
  board.set_silent(true);
  uint8_t buf[4];
  // The read times out; the reset after it finds no device file.
  std::string err = stderr_of([&] { EXPECT_EQ(i2cRead(dev, buf, 4), -2); });
  EXPECT_EQ(err, lib("i2cRead", 669, "read: I2C bus give no response (time-out)\n"));
  // The failed reset leaves no descriptor behind, while the bus handle itself stays valid. A
  // further reset reports -2 and changes nothing.
  EXPECT_EQ(bus->fd, -1);
  EXPECT_EQ(i2cBusReset(bus), -2);
  EXPECT_EQ(bus->fd, -1);

  const Bytes data{0x10, 1};
  // With descriptor -1 the write fails at once with EBADF, so these calls do not wait for a
  // time-out. errno is read afterwards because the open, the last of them, sets it.
  err = stderr_of([&] {
    EXPECT_EQ(i2cRead(dev, buf, 4), -2);
    EXPECT_EQ(i2cWrite(dev, data.data(), 2), -2);
    EXPECT_EQ(i2cDeviceOpen(bus, 0x51), nullptr);
  });
  int e = errno;
  EXPECT_EQ(err, lib("i2cRead", 654, "write: Bad file descriptor\n") +
                     lib("i2cWrite", 537, "write: Bad file descriptor\n") +
                     lib("i2cDeviceOpen", 404, "write: " + path + ": Bad file descriptor\n"));
  EXPECT_EQ(e, EBADF);
  EXPECT_EQ(i2cBusHasDevice(bus, kRegs), 0);

  plug_in();
  board.set_silent(false);
  EXPECT_EQ(i2cBusReset(bus), 0);
  EXPECT_GE(bus->fd, 0);
  // The device handle survives the outage: once the bus is reset, dev works again without being
  // reopened.
  EXPECT_EQ(i2cRead(dev, buf, 4), 4);
  i2cDeviceClose(dev);
}

TEST_F(I2cBus, LineHungUpByAPulledBoardWorksAgainAfterTheReset) {
  open_bus();
  I2cDeviceHandle* dev = i2cDeviceOpen(bus, kRegs);
  ASSERT_NE(dev, nullptr);
  board.hang_up();
  auto notes = board.log().entries();
  // The board's last note tells whether the hang-up took effect; where it cannot be done, there is
  // nothing to test.
  if (notes.empty() || notes.back().note != "line hung up") GTEST_SKIP() << "cannot hang up here";
  uint8_t buf[4] = {};
  std::string err = stderr_of([&] { EXPECT_EQ(i2cRead(dev, buf, 4), -2); });
  // A hung-up line still has a descriptor, so the write fails with EIO here and not with EBADF as
  // for the missing file.
  EXPECT_EQ(err, lib("i2cRead", 654, "write: Input/output error\n"));
  // The fresh line came back cooked; the reset made it raw again, so the
  // next read neither waits for a line end nor sees an echo.
  termios tio;
  ASSERT_EQ(tcgetattr(bus->fd, &tio), 0);
  EXPECT_EQ(tio.c_lflag, 0u);
  EXPECT_EQ(tio.c_cc[VTIME], 1);
  // Replaces the initial 0x5A, so that the byte read back must have come over the fresh line after
  // the reset.
  regs->set_register(0, 0xAB);
  const uint8_t point[1] = {0};
  EXPECT_EQ(i2cWrite(dev, point, 1), 1);
  EXPECT_EQ(i2cRead(dev, buf, 4), 4);
  EXPECT_EQ(buf[0], 0xAB);
  i2cDeviceClose(dev);
}

}  // namespace
