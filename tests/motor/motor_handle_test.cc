// Motor handles against an emulated controller, judged by the requests on the
// wire.
#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "motor/motor.h"
#include "sim/devices/motor_controller.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::MotorController;

// Writes the expected request out by hand. The casts keep the low eight bits, so a speed of -19
// stands as 237 (0xED).
Bytes control(int speed, int kp, int ki) {
  return {0x01, static_cast<uint8_t>(speed), static_cast<uint8_t>(kp), static_cast<uint8_t>(ki)};
}
const Bytes kClear{0x00}, kStart{0x04}, kStop{0x08};

// Opens a new handle for each test and drops the requests the open made, so a test sees only its
// own. gtest calls TearDown even when an assertion in SetUp fails, hence the null check before
// closing.
class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(motor_open(controller.terminal_path().c_str(), &m), 0);
    controller.clear_exchanges();
  }
  void TearDown() override {
    if (m) motor_close(m);
  }

  MotorController controller;
  MotorHandle* m = nullptr;
};

// The requests match the setters' own: kp alone, then ki, the count cleared, a speed of 0 that
// brings a start because the wheel is stopped, and the brake. The handle ends with `started` at 0,
// so the next speed sends a start again.
TEST(MotorOpen, LeavesControllerStoppedWithDefaultGains) {
  MotorController controller;
  MotorHandle* m = nullptr;
  ASSERT_EQ(motor_open(controller.terminal_path().c_str(), &m), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(controller.requests(), (std::vector<Bytes>{control(0, 50, 0), control(0, 50, 3), kClear,
                                                       control(0, 50, 3), kStart, kStop}));
  EXPECT_EQ(m->started, 0);
  EXPECT_EQ(m->count_offset, 0);
  EXPECT_EQ(motor_get_kp(m), 50);
  EXPECT_EQ(motor_get_ki(m), 3);
  auto wheel = controller.wheel();
  EXPECT_FALSE(wheel.started);
  EXPECT_EQ(wheel.kp, 50);
  EXPECT_EQ(wheel.ki, 3);
  EXPECT_EQ(controller.opens(), 1);
  motor_close(m);
}

TEST(MotorOpen, MissingDeviceLeavesOutPointerAlone) {
  // A marker that is never dereferenced; null could not tell an untouched pointer from one cleared
  // on failure.
  MotorHandle* m = reinterpret_cast<MotorHandle*>(0x1234);
  EXPECT_EQ(motor_open("/nonexistent/kebO9", &m), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(m, reinterpret_cast<MotorHandle*>(0x1234));
}

// The expected bytes fit scaling by 10, adding 0.5, cutting toward zero and clamping: 12.34 gives
// 123.9 and so 123, -1.26 gives -12.1 and so -12, 12.8 gives 128.5 and is held at 127. NaN is sent
// as 0.
TEST_F(HandleTest, SpeedIsScaledRoundedAndClamped) {
  const struct {
    float speed;
    int8_t sent;
  } cases[] = {
      {12.34f, 123}, {0.05f, 1},    {-0.04f, 0},    {-1.26f, -12},  {12.7f, 127},
      {12.8f, 127},  {1000.f, 127}, {-12.9f, -128}, {-12.8f, -127}, {0.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    controller.clear_exchanges();
    motor_set_speed(m, c.speed);
    auto requests = controller.requests();
    ASSERT_FALSE(requests.empty()) << c.speed;
    // Only the first request is compared, because the first case finds the wheel stopped and sends
    // a start after its speed.
    EXPECT_EQ(requests[0], control(c.sent, 50, 3)) << c.speed;
    EXPECT_EQ(m->last_speed, c.sent) << c.speed;
  }
}

TEST_F(HandleTest, StartFollowsTheFirstSpeedAfterABrake) {
  motor_set_speed(m, 1.0f);
  motor_set_speed(m, 2.0f);
  motor_brake(m);
  motor_set_speed(m, 3.0f);
  EXPECT_EQ(controller.requests(),
            (std::vector<Bytes>{control(10, 50, 3), kStart, control(20, 50, 3), kStop,
                                control(30, 50, 3), kStart}));
  EXPECT_EQ(m->started, 1);
  EXPECT_EQ(m->last_speed, 30);
}

// A control request carries the speed and both gains together, so changing one gain resends the
// other two values from the handle: kp 80 goes out with speed 20 and ki 3, then ki 7 with the new
// kp.
TEST_F(HandleTest, GainsRepeatTheStoredSpeedAndStartNothing) {
  motor_set_speed(m, 2.0f);
  controller.clear_exchanges();
  motor_set_kp(m, 80);
  motor_set_ki(m, 7);
  EXPECT_EQ(controller.requests(), (std::vector<Bytes>{control(20, 80, 3), control(20, 80, 7)}));
  EXPECT_EQ(motor_get_kp(m), 80);
  EXPECT_EQ(motor_get_ki(m), 7);
  EXPECT_EQ(controller.requests().size(), 2u);  // the getters send nothing
}

TEST_F(HandleTest, CountContinuesFromTheValueSet) {
  // The handle's count is the controller's count plus an offset: setting 1000 clears the
  // controller, and a reported 25 then reads as 1025.
  EXPECT_EQ(motor_set_count(m, 1000), 1000);
  EXPECT_EQ(controller.requests(), (std::vector<Bytes>{kClear}));
  controller.script_reply({0x82, 0, 0, 0, 25, 0, 0, 0});
  int count = motor_get_count(m);
  EXPECT_EQ(count, 1025);
  // Rebasing: the controller goes back to 0, the handle's count carries on.
  motor_set_count(m, count);
  EXPECT_EQ(controller.wheel().count, 0);
  EXPECT_EQ(motor_get_count(m), 1025);
}

// Found by fuzzing: a count at the end of its range plus the offset overflowed.
TEST_F(HandleTest, CountPastTheEndOfItsRangeWrapsAsTheCounterDoes) {
  motor_set_count(m, 2);
  controller.script_reply({0x82, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});  // INT_MAX
  // INT_MAX + 2 passes the end by two steps, to INT_MIN and then INT_MIN + 1. Below, INT_MIN + 1 -
  // 3 wraps the other way to INT_MAX - 1.
  EXPECT_EQ(motor_get_count(m), INT_MIN + 1);
  motor_set_count(m, -3);
  controller.script_reply({0x82, 0, 0, 0, 0x01, 0x00, 0x00, 0x80});  // INT_MIN + 1
  EXPECT_EQ(motor_get_count(m), INT_MAX - 1);
}

TEST_F(HandleTest, SpeedIsTheControllersReportedSpeed) {
  controller.script_reply({0x82, static_cast<uint8_t>(-35), 0, 0, 0, 0, 0, 0});
  EXPECT_FLOAT_EQ(motor_get_speed(m), -3.5f);
  EXPECT_EQ(controller.requests(), (std::vector<Bytes>{{0x02}}));
}

TEST_F(HandleTest, FailedStatusGivesSpeedZeroAndTheOffsetAlone) {
  motor_set_count(m, 500);
  // Two bad replies, one for each of the two reads below. The count comes out as if the controller
  // had reported 0.
  controller.set_fault(MotorController::Fault::WrongCode, 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(motor_get_speed(m), 0.0f);
  EXPECT_EQ(motor_get_count(m), 500);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ReqCode: Invalid request code\nReqCode: Invalid request code\n");
}

TEST_F(HandleTest, FailedRequestsStillUpdateTheRecord) {
  controller.set_fault(MotorController::Fault::WrongCode);
  testing::internal::CaptureStderr();
  motor_set_speed(m, 4.0f);
  motor_set_kp(m, 60);
  motor_set_count(m, 9);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m->last_speed, 40);
  EXPECT_EQ(m->started, 1);
  EXPECT_EQ(m->kp, 60);
  EXPECT_EQ(m->count_offset, 9);
  // The fault was set without a count and would still hold in TearDown, whose close makes further
  // requests.
  controller.set_fault(MotorController::Fault::None);
}

// The stored speed survives a brake, so both cases begin with -19 while the gains go to 0 one at a
// time. The speed of 0 then draws a start only from the braked handle, and the stop ends both.
TEST(MotorClose, ZeroesGainsAndSpeedThenBrakes) {
  const struct {
    bool running;
    std::vector<Bytes> wire;
  } cases[] = {
      {false, {control(-19, 0, 3), control(-19, 0, 0), control(0, 0, 0), kStart, kStop}},
      {true, {control(-19, 0, 3), control(-19, 0, 0), control(0, 0, 0), kStop}},
  };
  for (const auto& c : cases) {
    MotorController controller;
    MotorHandle* m = nullptr;
    ASSERT_EQ(motor_open(controller.terminal_path().c_str(), &m), 0);
    motor_set_speed(m, -2.0f);  // -19 on the wire: negatives round toward zero
    if (!c.running) motor_brake(m);
    controller.clear_exchanges();
    motor_close(m);
    EXPECT_EQ(controller.requests(), c.wire) << c.running;
    // Waits up to 2 s, since the emulator may log the close only after motor_close has returned.
    EXPECT_TRUE(controller.log().wait_until(
        [](const auto& log) {
          return !log.empty() && log.back().kind == sim::LogEntry::Kind::Close;
        },
        std::chrono::seconds(2)));
    auto wheel = controller.wheel();
    EXPECT_FALSE(wheel.started);
    EXPECT_EQ(wheel.kp, 0);
    EXPECT_EQ(wheel.ki, 0);
    EXPECT_EQ(wheel.target, 0);
  }
}

}  // namespace
