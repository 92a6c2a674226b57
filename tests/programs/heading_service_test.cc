// The heading service as the operator meets it: started by a small program in
// the sandbox, with the emulated I2C boards behind /dev/ttyUSB-KEBO*, prompts
// answered on standard input, `angle` read back from what the program prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/devices/compass_device.h"
#include "sim/devices/i2c_board.h"
#include "sim/devices/register_device.h"
#include "sim/sandbox/sandbox.h"

namespace {

using Fault = sim::I2cBoard::Fault;
using std::chrono::seconds;

const char kCalibration[] = "キャリブレーションスタート\n";
const char kBusPrompt[] = "I2C bus file/dev/ttyUSB-KEBO";

std::string lib(const char* file, const char* fn, int line, const std::string& msg) {
  return "ERROR: " + std::string(fn) + "(" + file + ":" + std::to_string(line) + "): " + msg;
}

class HeadingService : public ::testing::Test {
 protected:
  void SetUp() override { compass->set_heading_tenths(1000); }

  // Runs the service to its end (a start-up failure) and returns the result.
  sim::RunResult run_to_end() {
    box.start(HEADING_PROBE);
    return box.wait(seconds(30));
  }
  // Starts the service, answers the calibration and waits for the reference.
  void start_and_calibrate() {
    box.input_after(kCalibration, "\n");
    box.start(HEADING_PROBE);
    ASSERT_TRUE(box.wait_for_output(std::string(kCalibration) + "\n\n", seconds(20)))
        << box.output();
  }
  // Turns the compass and waits until the program shows `shown`.
  bool turn_to(double degrees, const std::string& shown) {
    compass->set_heading_degrees(degrees);
    return box.wait_for_output("angle " + shown + "\n", seconds(10));
  }
  sim::RunResult stop() {
    box.signal(SIGKILL);
    return box.wait(seconds(10));
  }

  sim::I2cBoard board{"ttyUSB-KEBO0"};
  std::shared_ptr<sim::CompassDevice> compass = std::make_shared<sim::CompassDevice>();
  sim::Sandbox box;
};

TEST_F(HeadingService, OneBoardOneDeviceAsksOnlyForTheEndOfCalibration) {
  board.plug(0x21, compass);
  box.attach("/dev/ttyUSB-KEBO0", board);
  start_and_calibrate();
  EXPECT_FALSE(compass->calibrating());
  EXPECT_EQ(compass->calibrations_ended(), 1);
  // The reference is 100.0 degrees; each reading shows through the mapping.
  const struct {
    double reading;
    const char* shown;
  } cases[] = {
      {130, "30.0000"},   // rel 30: as it is
      {300, "202.2222"},  // rel 200: 200 + 20/9
      {70, "110.0000"},   // d -30, rel 330: 330 * 30/90
      {10, "270.0000"},   // rel exactly 270: first row
      {280, "180.0000"},  // rel exactly 180: third row
      {99.9, "0.3999"},   // rel 359.9: 359.9 * 0.1/90, near 0
      {100, "0.0000"},    // back at the reference
  };
  std::string want = std::string("\n") + kCalibration + "\n\n";
  for (const auto& c : cases) {
    EXPECT_TRUE(turn_to(c.reading, c.shown)) << c.reading << "\n" << box.output();
    want += std::string("angle ") + c.shown + "\n";
  }
  auto r = stop();
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");

  // The scan went over every address in order before anything else.
  auto ex = board.exchanges();
  ASSERT_GE(ex.size(), 130u);
  for (int a = 0; a < 128; ++a) {
    EXPECT_EQ(ex[a].address, a);
    EXPECT_EQ(ex[a].length, 0);
  }
  auto commands = compass->commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], 0x43);
  EXPECT_EQ(commands[1], 0x45);
  for (size_t i = 2; i < commands.size(); ++i) EXPECT_EQ(commands[i], 0x41);
}

TEST_F(HeadingService, PublishesAboutEverySixtyMilliseconds) {
  board.plug(0x21, compass);
  box.attach("/dev/ttyUSB-KEBO0", board);
  start_and_calibrate();
  int before = compass->measurements();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  int made = compass->measurements() - before;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stop();
  // One measurement a cycle; never faster than the 60 ms sleep allows.
  EXPECT_LE(made, secs / 0.060 + 1);
  EXPECT_GE(made, 3) << "it keeps publishing";
}

TEST_F(HeadingService, TwoBoardsOpenTheOneWhoseSuffixIsTyped) {
  sim::I2cBoard second{"ttyUSB-KEBO1"};
  second.plug(0x21, compass);
  board.plug(0x50, std::make_shared<sim::RegisterDevice>());
  box.attach("/dev/ttyUSB-KEBO0", board);
  box.attach("/dev/ttyUSB-KEBO1", second);
  box.input_after(kBusPrompt, "1\n");
  start_and_calibrate();
  EXPECT_TRUE(turn_to(101.5, "1.5000"));
  auto r = stop();
  EXPECT_EQ(r.out, std::string("\n") + kBusPrompt + kCalibration + "\n\nangle 1.5000\n");
  EXPECT_EQ(board.opens(), 0);
  EXPECT_GE(second.opens(), 1);
}

TEST_F(HeadingService, TypedSuffixThatCannotBeOpenedEndsTheStartUp) {
  const std::string too_long_path(112, 'x');  // 16 + 112 > 127
  const std::string too_long_line(200, 'y');
  const struct {
    const char* name;
    std::string typed;
    std::string err;
  } cases[] = {
      {"no such board", "7\n",
       lib("i2c.cc", "i2cBusOpen", 154, "open: /dev/ttyUSB-KEBO7: No such file or directory\n")},
      {"path too long", too_long_path + "\n",
       "ERROR: I2C bus file name longer than 127 characters\n"},
      {"answer too long", too_long_line + "\n", "ERROR: answer longer than 127 characters\n"},
      {"end of input", "", ""},
  };
  for (const auto& c : cases) {
    sim::I2cBoard a{"a"}, b{"b"};
    sim::Sandbox sb;
    sb.attach("/dev/ttyUSB-KEBO0", a);
    sb.attach("/dev/ttyUSB-KEBO1", b);
    sb.input_after(kBusPrompt, c.typed);
    sb.start(HEADING_PROBE);
    auto r = sb.wait(seconds(30));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, std::string("\n") + kBusPrompt + "ERROR\n") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(a.opens() + b.opens(), 0) << c.name;
  }
}

TEST_F(HeadingService, NoBoardEndsTheProcess) {
  auto r = run_to_end();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR\n");
  EXPECT_EQ(r.err, "ERROR: No I2C bus");
}

TEST_F(HeadingService, NoDeviceClosesTheBusAndEndsTheProcess) {
  box.attach("/dev/ttyUSB-KEBO0", board);
  auto r = run_to_end();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nERROR\n");
  EXPECT_EQ(r.err, "ERROR: No Device\n");
  EXPECT_EQ(board.exchanges().size(), 128u);
  EXPECT_TRUE(board.log().wait_until(
      [](const auto& log) { return !log.empty() && log.back().kind == sim::LogEntry::Kind::Close; },
      seconds(5)));
}

TEST_F(HeadingService, SeveralDevicesAskForTheAddressInHexadecimal) {
  const struct {
    const char* typed;
    int compass_at;
    int other_at;
    bool opens;
  } cases[] = {
      {"21\n", 0x21, 0x60, true},
      {"0x21\n", 0x21, 0x60, true},
      {"121\n", 0x21, 0x60, true},  // its low 8 bits
      {"xyz\n", 0x00, 0x21, true},  // no number: address 0
      {"zz\n", 0x21, 0x60, false},  // address 0, where nothing answers
      {"", 0x21, 0x60, false},      // end of input
  };
  for (const auto& c : cases) {
    sim::I2cBoard b{"ttyUSB-KEBO0"};
    auto chip = std::make_shared<sim::CompassDevice>();
    b.plug(static_cast<uint8_t>(c.compass_at), chip);
    b.plug(static_cast<uint8_t>(c.other_at), std::make_shared<sim::RegisterDevice>());
    sim::Sandbox sb;
    sb.attach("/dev/ttyUSB-KEBO0", b);
    sb.input_after("\n0x", c.typed);
    if (c.opens) sb.input_after(kCalibration, "\n");
    sb.start(HEADING_PROBE);
    if (c.opens) {
      EXPECT_TRUE(sb.wait_for_output(std::string(kCalibration) + "\n\n", seconds(20)))
          << c.typed << sb.output();
      EXPECT_EQ(chip->calibrations_ended(), 1) << c.typed;
      sb.signal(SIGKILL);
      auto r = sb.wait(seconds(10));
      EXPECT_EQ(r.out, std::string("\n0x") + kCalibration + "\n\n") << c.typed;
      EXPECT_EQ(r.err, "") << c.typed;
    } else {
      auto r = sb.wait(seconds(30));
      EXPECT_EQ(r.status, 1) << c.typed;
      EXPECT_EQ(r.out, "\n0xERROR\n") << c.typed;
      std::string err = *c.typed == '\0' ? "" :
          lib("i2c.cc", "i2cDeviceOpen", 431, "I2C device give no response\n") +
          lib("compass.cc", "compassOpen", 95, "i2cDeviceOpen: failure\n");
      EXPECT_EQ(r.err, err) << c.typed;
      EXPECT_EQ(chip->calibrations_started(), 0) << c.typed;
    }
  }
}

// The bus close sends a break that takes up to half a second on a real line;
// the operator is told first. Judged by the order of the program's own calls.
TEST_F(HeadingService, FailedCompassOpenSaysErrorBeforeClosingTheBus) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  board.plug(0x21, compass);
  board.plug(0x60, std::make_shared<sim::RegisterDevice>());
  box.attach("/dev/ttyUSB-KEBO0", board);
  box.input_after("\n0x", "7f\n");  // nothing at 0x7F
  box.run_traced();
  box.start("/usr/bin/strace",
            {"-f", "-qq", "-e", "trace=openat,write,close", "-o", "calls.txt", HEADING_PROBE});
  auto r = box.wait(seconds(30));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n0xERROR\n");
  std::string calls = box.read_file("calls.txt");
  size_t open_at = calls.find("\"/dev/ttyUSB-KEBO0\", O_RDWR");
  ASSERT_NE(open_at, std::string::npos) << calls;
  size_t fd_at = calls.find("= ", open_at);
  ASSERT_NE(fd_at, std::string::npos);
  std::string bus_close = "close(" + std::to_string(std::stoi(calls.substr(fd_at + 2))) + ")";
  size_t error_at = calls.find("write(1, \"ERROR\\n\"");
  size_t close_at = calls.find(bus_close, open_at);
  ASSERT_NE(error_at, std::string::npos) << calls;
  ASSERT_NE(close_at, std::string::npos) << calls;
  EXPECT_LT(error_at, close_at) << calls;
}

TEST_F(HeadingService, CompassFailingMidRunGivesNaNThenRecovers) {
  board.plug(0x21, compass);
  box.attach("/dev/ttyUSB-KEBO0", board);
  start_and_calibrate();
  ASSERT_TRUE(turn_to(130, "30.0000"));
  // The measure command and the read both go unanswered.
  board.add_fault(Fault::silence().at(0x21).repeat(2));
  EXPECT_TRUE(box.wait_for_output("angle nan\n", seconds(10))) << box.output();
  EXPECT_TRUE(box.wait_for_output("angle nan\nangle 30.0000\n", seconds(10))) << box.output();
  auto r = stop();
  EXPECT_EQ(r.err, lib("i2c.cc", "i2cWrite", 552, "read: I2C bus give no response (time-out)\n") +
                       lib("compass.cc", "compassStartMeasurement", 63, "i2cWrite: failure\n") +
                       lib("i2c.cc", "i2cRead", 669, "read: I2C bus give no response (time-out)\n") +
                       lib("compass.cc", "compassGetAngle", 162, "i2cRead: failure\n"));
  EXPECT_EQ(board.reopens().size(), 2u) << "each failed transfer reset the bus";
}

TEST_F(HeadingService, BoardPulledOutAndPluggedInAgainBringsTheHeadingBack) {
  board.plug(0x21, compass);
  box.attach("/dev/ttyUSB-KEBO0", board);
  start_and_calibrate();
  ASSERT_TRUE(turn_to(130, "30.0000"));
  // Pulled out: the line goes dead and the device file vanishes, so the
  // resets after the failed transfers cannot open it again.
  box.remove("/dev/ttyUSB-KEBO0");
  board.hang_up();
  bool refused = false;
  for (const auto& e : board.log().entries()) refused = refused || e.note == "hang-up refused";
  if (refused) {
    stop();
    GTEST_SKIP() << "cannot hang up a terminal here";
  }
  board.set_silent(true);
  EXPECT_TRUE(box.wait_for_output("angle 30.0000\nangle nan\n", seconds(10))) << box.output();
  // The program has closed the dead line and found no file to open again;
  // a few cycles then fail on the closed descriptor.
  EXPECT_TRUE(board.log().wait_until(
      [](const auto& log) { return !log.empty() && log.back().kind == sim::LogEntry::Kind::Close; },
      seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Plugged in again: the next reset opens a fresh line and sets it raw.
  compass->set_heading_degrees(140);
  board.set_silent(false);
  box.attach("/dev/ttyUSB-KEBO0", board);
  // (The cycle whose measure command met the dead line may still read the
  // heading the compass took before: 30.)
  EXPECT_TRUE(box.wait_for_output("angle 40.0000\n", seconds(10))) << box.output();
  auto r = stop();
  const std::string dead = lib("i2c.cc", "i2cWrite", 537, "write: Input/output error\n");
  const std::string gone = lib("i2c.cc", "i2cWrite", 537, "write: Bad file descriptor\n");
  // A transfer caught in flight by the hang-up may fail otherwise first.
  EXPECT_NE(r.err.find(dead), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(gone), std::string::npos) << r.err;
  EXPECT_GE(board.opens(), 2) << "opened again once plugged in";
}

TEST_F(HeadingService, FailedReferenceIsTakenAgain) {
  board.plug(0x21, compass);
  box.attach("/dev/ttyUSB-KEBO0", board);
  // Past the scan's probe, the open's probe and the two calibration
  // commands, the first measurement (command and read) goes unanswered.
  board.add_fault(Fault::silence().at(0x21).after(4).repeat(2));
  start_and_calibrate();
  EXPECT_TRUE(turn_to(130, "30.0000")) << box.output();
  auto r = stop();
  EXPECT_EQ(r.out, std::string("\n") + kCalibration + "\n\nangle 30.0000\n");
  EXPECT_EQ(r.err, lib("i2c.cc", "i2cWrite", 552, "read: I2C bus give no response (time-out)\n") +
                       lib("compass.cc", "compassStartMeasurement", 63, "i2cWrite: failure\n") +
                       lib("i2c.cc", "i2cRead", 669, "read: I2C bus give no response (time-out)\n") +
                       lib("compass.cc", "compassGetAngle", 162, "i2cRead: failure\n"));
}

TEST_F(HeadingService, EndOfInputDuringCalibrationLeavesItAndEnds) {
  board.plug(0x21, compass);
  box.attach("/dev/ttyUSB-KEBO0", board);
  auto r = run_to_end();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string("\n") + kCalibration + "ERROR\n");
  EXPECT_EQ(r.err, "ERROR: end of input during the calibration\n");
  EXPECT_EQ(compass->commands(), (std::vector<uint8_t>{0x43, 0x45}));
  EXPECT_FALSE(compass->calibrating());
}

}  // namespace
