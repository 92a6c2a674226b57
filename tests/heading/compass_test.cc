// The compass driver against the emulated board and compass.
#include <sys/time.h>

#include <cerrno>
#include <cmath>

#include "heading/compass.h"
#include "tests/i2c/i2c_test_support.h"

namespace {

using i2c_test::lib;
using i2c_test::stderr_of;
using Fault = sim::I2cBoard::Fault;

// The bus address SetUp plugs the chip in at and every fault below is aimed at; 0x22 serves as the
// empty one.
constexpr uint8_t kCompass = 0x21;

// Builds the error line expected from the driver. The line number is part of the compared text, so
// moving code in compass.cc means updating the numbers passed here.
std::string drv(const char* fn, int line, const std::string& msg) {
  return i2c_test::diag("compass.cc", fn, line, msg);
}

// Each test starts with an open compass that has measured nothing yet. Tests set the heading on
// `chip`, read it through `compass`, and look into the handle's fields to see or shift what the
// driver remembers.
class Compass : public i2c_test::BoardFixture {
 protected:
  // The chip is plugged in before compassOpen, which fails when nothing answers at the address.
  // Clearing the exchanges drops the traffic of opening, so a test counts from zero.
  void SetUp() override {
    BoardFixture::SetUp();
    board.plug(kCompass, chip);
    open_bus();
    compass = compassOpen(bus, kCompass);
    ASSERT_NE(compass, nullptr);
    board.clear_exchanges();
  }
  // Runs even when SetUp's assertion failed; compassClose accepts the null handle that leaves.
  void TearDown() override {
    compassClose(compass);
    BoardFixture::TearDown();
  }
  // Makes the last reading look older than the reuse window.
  void age_reading() { compass->measuredAt.tv_sec -= 1; }

  std::shared_ptr<sim::CompassDevice> chip = std::make_shared<sim::CompassDevice>();
  // TearDown closes whatever this holds, so a test that closes it must store a new handle or null.
  CompassHandle* compass = nullptr;
};

// 0x8000 marks "no reading", and the zero time makes the first request too old to reuse.
TEST_F(Compass, OpenHoldsNoReadingAndTheFirstRequestMeasures) {
  EXPECT_EQ(compass->rawHeading, 0x8000);
  EXPECT_EQ(compass->measuredAt.tv_sec, 0);
  chip->set_heading_tenths(1234);
  EXPECT_DOUBLE_EQ(compassGetAngle(compass), 123.4);
  auto ex = board.exchanges();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_FALSE(ex[0].read);
  EXPECT_EQ(ex[0].data, std::vector<uint8_t>{0x41});
  EXPECT_TRUE(ex[1].read);
  EXPECT_EQ(ex[1].length, 2);
  // High byte first: 0x04D2 is 1234 tenths, hence 123.4 degrees.
  EXPECT_EQ(ex[1].data, (std::vector<uint8_t>{0x04, 0xD2}));
}

TEST_F(Compass, ReadingIsReusedForFiveMilliseconds) {
  chip->set_heading_tenths(100);
  ASSERT_DOUBLE_EQ(compassGetAngle(compass), 10.0);
  // The chip now differs from the reading held, so a reused value can be told from a new one.
  chip->set_heading_tenths(200);
  // A busy machine may let 5 ms pass between two calls, so each call is
  // judged by the time it started at: well inside the window it must not
  // measure.
  bool reused = false;
  // A call that comes too late measures again and renews the stamp, which gives the next try a
  // fresh window.
  for (int i = 0; i < 50 && !reused; ++i) {
    // Stamp and value are copied before the call because a new measurement overwrites both.
    timeval last = compass->measuredAt, start;
    double kept = compass->rawHeading / 10.0;
    int before = chip->measurements();
    gettimeofday(&start, nullptr);
    double a = compassGetAngle(compass);
    double since = (start.tv_sec - last.tv_sec) + (start.tv_usec - last.tv_usec) * 1e-6;
    // Staying 1 ms below the limit leaves room for the time between taking `start` and the
    // driver's own look at the clock.
    if (since >= 0 && since < 0.004) {
      EXPECT_EQ(chip->measurements(), before);
      EXPECT_EQ(a, kept);
      reused = true;
    }
  }
  // Fails if none of the 50 calls fell inside the window, so the test cannot pass without checking
  // reuse.
  EXPECT_TRUE(reused);
  age_reading();
  EXPECT_EQ(compassGetAngle(compass), 20.0) << "an older reading is measured again";
}

// After the clock is set back the last reading's time lies ahead of now: it
// is measured again rather than served until the clock catches up.
TEST_F(Compass, ReadingStampedLaterThanNowIsMeasuredAgain) {
  // A stamp 0.3 s ahead gives an age of about -0.3 s, which a bare "less than 5 ms" check would
  // take for fresh.
  const struct {
    long sec, usec;
  } ahead[] = {{0, 300000}, {3600, 0}};
  int tenths = 100;
  for (const auto& c : ahead) {
    chip->set_heading_tenths(tenths);
    // Forces a measurement, so the stamp is close to now before it is moved ahead.
    age_reading();
    ASSERT_DOUBLE_EQ(compassGetAngle(compass), tenths / 10.0);
    compass->measuredAt.tv_sec += c.sec;
    compass->measuredAt.tv_usec += c.usec;
    // Carries into the seconds: 900000 + 300000 us becomes one second more and 200000 us.
    if (compass->measuredAt.tv_usec >= 1000000) {
      compass->measuredAt.tv_sec += 1;
      compass->measuredAt.tv_usec -= 1000000;
    }
    tenths += 100;
    chip->set_heading_tenths(tenths);
    int before = chip->measurements();
    EXPECT_DOUBLE_EQ(compassGetAngle(compass), tenths / 10.0) << c.sec << " s " << c.usec << " us";
    EXPECT_EQ(chip->measurements(), before + 1);
  }
}

TEST_F(Compass, ReadingsAboveTheLastTenthAreNoHeading) {
  // 3599 is the last valid value; 0x8000 is also the driver's own mark for no reading.
  const struct {
    int tenths;
    double want;
  } cases[] = {{0, 0.0}, {1, 0.1}, {3599, 359.9}, {3600, NAN}, {0x8000, NAN}, {0xFFFF, NAN}};
  for (const auto& c : cases) {
    chip->set_heading_tenths(c.tenths);
    // Without this, a case could be served the previous case's reading.
    age_reading();
    double a = compassGetAngle(compass);
    // NaN compares unequal even to itself, so it needs its own check.
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(a)) << c.tenths;
    else
      EXPECT_DOUBLE_EQ(a, c.want) << c.tenths;
  }
}

TEST_F(Compass, FailedReadIsNaNUntilAReadSucceeds) {
  chip->set_heading_tenths(450);
  ASSERT_DOUBLE_EQ(compassGetAngle(compass), 45.0);
  age_reading();
  timeval stamp = compass->measuredAt;
  board.add_fault(Fault::silence().at(kCompass).repeat(2));  // the command, then the read
  std::string err = stderr_of([&] { EXPECT_TRUE(std::isnan(compassGetAngle(compass))); });
  // A failed command does not end the call: the read follows, and library and driver each report
  // both failures.
  EXPECT_EQ(err, lib("i2cWrite", 552, "read: I2C bus give no response (time-out)\n") +
                     drv("compassStartMeasurement", 63, "i2cWrite: failure\n") +
                     lib("i2cRead", 669, "read: I2C bus give no response (time-out)\n") +
                     drv("compassGetAngle", 162, "i2cRead: failure\n"));
  // The failure discards the 45.0 held before but leaves the stamp alone, as no new reading was
  // taken.
  EXPECT_EQ(compass->rawHeading, 0x8000);
  EXPECT_EQ(compass->measuredAt.tv_sec, stamp.tv_sec);
  EXPECT_EQ(compass->measuredAt.tv_usec, stamp.tv_usec);
  // The next call measures at once, and succeeds.
  EXPECT_DOUBLE_EQ(compassGetAngle(compass), 45.0);
}

TEST_F(Compass, FailedCommandStillReadsTheHeading) {
  chip->set_heading_tenths(900);
  // The command never reached the compass: the read is made all the same,
  // and the compass, with nothing measured, does not answer it.
  board.add_fault(Fault::status(1).at(kCompass));
  std::string err = stderr_of([&] { EXPECT_TRUE(std::isnan(compassGetAngle(compass))); });
  EXPECT_EQ(err, lib("i2cWrite", 561, "I2C device give no response\n") +
                     drv("compassStartMeasurement", 63, "i2cWrite: failure\n") +
                     lib("i2cRead", 678, "I2C device give no response\n") +
                     drv("compassGetAngle", 162, "i2cRead: failure\n"));

  // The compass took the command though the board counted none: the
  // failure is reported and the reading it latched is used.
  board.add_fault(Fault::count(0).at(kCompass));
  // No ageing is needed here: no read has succeeded yet, so there is nothing to reuse.
  err = stderr_of([&] { EXPECT_DOUBLE_EQ(compassGetAngle(compass), 90.0); });
  EXPECT_EQ(err, lib("i2cWrite", 602, "I2C device recieved only 0 Byte of 1 Byte\n") +
                     drv("compassStartMeasurement", 63, "i2cWrite: failure\n"));
}

TEST_F(Compass, CalibrationCommands) {
  EXPECT_EQ(compassStartCalibration(compass), 0);
  EXPECT_TRUE(chip->calibrating());
  EXPECT_EQ(compassStopCalibration(compass), 0);
  EXPECT_FALSE(chip->calibrating());
  EXPECT_EQ(chip->commands(), (std::vector<uint8_t>{0x43, 0x45}));

  // Two faults cover the two calls with a real handle; the null calls are turned away before they
  // reach the bus.
  board.add_fault(Fault::status(1).at(kCompass).repeat(2));
  std::string err = stderr_of([&] {
    EXPECT_EQ(compassStartCalibration(compass), -1);
    EXPECT_EQ(compassStopCalibration(compass), -1);
    EXPECT_EQ(compassStartCalibration(nullptr), -1);
    EXPECT_EQ(compassStopCalibration(nullptr), -1);
    EXPECT_TRUE(std::isnan(compassGetAngle(nullptr)));
    compassClose(nullptr);
  });
  // The comparison is exact, so it also shows that compassGetAngle and compassClose print nothing
  // for a null handle.
  EXPECT_EQ(err, lib("i2cWrite", 561, "I2C device give no response\n") +
                     drv("compassStartCalibration", 204, "i2cWrite: failure\n") +
                     lib("i2cWrite", 561, "I2C device give no response\n") +
                     drv("compassStopCalibration", 234, "i2cWrite: failure\n") +
                     drv("compassStartCalibration", 195, "Compass is NULL\n") +
                     drv("compassStopCalibration", 225, "Compass is NULL\n"));
}

TEST_F(Compass, OpenWhereNothingAnswersFailsWithEIO) {
  CompassHandle* c = nullptr;
  std::string err = stderr_of([&] { c = compassOpen(bus, 0x22); });
  // Saved at once, before the checks below can change errno.
  int e = errno;
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(e, EIO);
  EXPECT_EQ(err, lib("i2cDeviceOpen", 431, "I2C device give no response\n") +
                     drv("compassOpen", 95, "i2cDeviceOpen: failure\n"));
}

TEST_F(Compass, CloseReleasesTheDevice) {
  compassClose(compass);
  // Stored in the fixture's handle so that TearDown closes the new one and not the one already
  // closed.
  compass = compassOpen(bus, kCompass);
  EXPECT_NE(compass, nullptr) << "the address is free again";
}

}  // namespace
