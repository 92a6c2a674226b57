// The straight-run controller stepped against two emulated controllers,
// judged by the requests on the wire.
#include "motion/run_straight.h"

#include <cmath>

#include "tests/motion/two_wheels.h"

namespace {

using namespace motion_test;

class Straight : public TwoWheels {
 protected:
  void SetUp() override {
    TwoWheels::SetUp();
    counts(0, 0);
    run = run_straight_init(ml, mr);
    ASSERT_NE(run, nullptr);
    wire();
  }
  void TearDown() override {
    if (run) run_straight_finish(run);
    TwoWheels::TearDown();
  }
  StraightRun* run = nullptr;
};

TEST_F(Straight, InitTakesTheStartCountsLeftFirst) {
  counts(1234, -77);
  StraightRun* r = run_straight_init(ml, mr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(wire(), (Wire{{'L', kStatus}, {'R', kStatus}}));
  EXPECT_EQ(r->motor_left, ml);
  EXPECT_EQ(r->motor_right, mr);
  EXPECT_EQ(r->count0_left, 1234);
  EXPECT_EQ(r->count0_right, -77);
  EXPECT_EQ(r->heading_error_sum, 0);
  EXPECT_EQ(r->distance_error, 0);
  run_straight_finish(r);
}

// The first step commands no forward speed: only the heading correction
// acts, 0.36 handle units per degree, and the robot turns on the spot. The
// error is wrapped once into +-180, and exactly +-180 stays.
TEST_F(Straight, FirstStepTurnsOnTheSpotTowardsTheWrappedHeading) {
  const struct {
    double heading, angle, error;
    int left, right;
  } cases[] = {
      {10, 350, 20, 72, -71},    // 7.2 and -7.2 handle units: turn right
      {350, 10, -20, -71, 72},   // turn left
      {180, 0, 180, 127, -128},  // clamped by the handle
      {0, 180, -180, -128, 127}, {100, 95, 5, 18, -17},
  };
  for (const auto& c : cases) {
    counts(0, 0);
    StraightRun* r = run_straight_init(ml, mr);
    ASSERT_NE(r, nullptr);
    angle = c.angle;
    motor_brake(ml);
    motor_brake(mr);
    wire();
    counts(0, 0);
    EXPECT_EQ(run_straight_to(1000, 15, c.heading, r), 0.0f);
    EXPECT_EQ(r->heading_error, c.error) << c.heading << " " << c.angle;
    EXPECT_EQ(wire(), first_step_wire(c.left, c.right)) << c.heading << " " << c.angle;
    EXPECT_EQ(r->distance_error, 1000);
    run_straight_finish(r);
  }
}

TEST_F(Straight, ForwardSpeedIsLimitedByTheLimitsMagnitude) {
  const struct {
    double stored_error;
    float limit;
    int sent;
  } cases[] = {
      {5000, 15, 105},   {5000, -15, 105},  // 15 mm per 10 ms whatever the limit's sign
      {-5000, 15, -104}, {-5000, -15, -104}, {500, 15, 18},  // 2.5 mm per 10 ms, not limited
      {10, 15, 0},                                           // 0.05 mm per 10 ms rounds to nothing
  };
  angle = 45;
  for (const auto& c : cases) {
    run->distance_error = run->distance_error_prev = c.stored_error;
    run->distance_error_sum = 0;
    run->heading_error = run->heading_error_prev = 0;
    counts(0, 0);
    run_straight_to(static_cast<float>(c.stored_error), c.limit, 45, run);
    auto w = wire();
    EXPECT_EQ(sent(w, 'L'), c.sent) << c.stored_error;
    EXPECT_EQ(sent(w, 'R'), c.sent) << c.stored_error;
  }
}

TEST_F(Straight, NegativeTargetDrivesBackwards) {
  angle = 90;
  counts(0, 0);
  EXPECT_EQ(run_straight_to(-50, 15, 90, run), 0.0f);
  EXPECT_EQ(wire(), first_step_wire(0, 0));
  // -50 mm to go: -0.25 - 0.015 mm per 10 ms, -1 on the wire for both wheels.
  counts(-10, -12);
  float travelled = run_straight_to(-50, 15, 90, run);
  EXPECT_FLOAT_EQ(travelled, static_cast<float>(-22 * 1.4226180301666664 * 0.5));
  EXPECT_EQ(wire(), step_wire(-1, -1));
  EXPECT_DOUBLE_EQ(run->distance_error, -50.0 - travelled);
}

// The distance integral grows while the remaining distance stays or grows
// and is dropped in the step in which it shrinks.
TEST_F(Straight, DistanceIntegralBuildsWithoutProgressAndResetsOnProgress) {
  constexpr double kCount = 1.4226180301666664;
  const struct {
    int count;  // of each wheel
    double sum;
  } steps[] = {
      {0, 100},  // 100 mm to go
      {0, 200},  // the same: kept and added
      {0, 300},
      {-2, 300 + 100 + 2 * kCount},  // farther away: grows
      {10, 0},                       // closer: dropped
      {10, 100 - 10 * kCount},       // the same again: builds anew
  };
  angle = 0;
  for (const auto& s : steps) {
    counts(s.count, s.count);
    run_straight_to(100, 15, 0, run);
    EXPECT_NEAR(run->distance_error_sum, s.sum, 1e-4) << s.count;
  }
}

TEST_F(Straight, IntegralDrivesTheLastMillimetres) {
  // 9.9 mm to go asks for 0.0495 mm per 10 ms, nothing on the wire; without
  // progress the integral adds 0.00297 a step until the handle sends 1 (0.0711
  // mm per 10 ms): the first step measures, seven more build up, the ninth moves.
  angle = 0;
  int speed = 0, steps = 0;
  while (speed == 0 && steps < 100) {
    counts(696, 696);  // 990.1 mm travelled
    run_straight_to(1000, 15, 0, run);
    speed = sent(wire(), 'L');
    ++steps;
  }
  EXPECT_EQ(speed, 1);
  EXPECT_EQ(steps, 9);
}

TEST_F(Straight, RebasingTheCountsDuringARunLeavesItsDistance) {
  angle = 0;
  left.set_fault(sim::MotorController::Fault::None);
  right.set_fault(sim::MotorController::Fault::None);
  auto stopped = [](int count) {
    sim::WheelModel w;
    w.kp = 50;
    w.ki = 3;
    w.count = count;
    w.stalled = true;
    return w;
  };
  left.set_wheel(stopped(100));
  right.set_wheel(stopped(50));
  left.set_fault(sim::MotorController::Fault::Stall);
  right.set_fault(sim::MotorController::Fault::Stall);
  float before = run_straight(0, 0, run);
  motor_set_count(ml, motor_get_count(ml));
  motor_set_count(mr, motor_get_count(mr));
  EXPECT_EQ(left.wheel().count, 0);
  EXPECT_EQ(run_straight(0, 0, run), before);
  EXPECT_FLOAT_EQ(before, static_cast<float>(150 * 1.4226180301666664 * 0.5));
}

// A heading the compass could not measure leaves the run's errors as they
// were; steering carries on once the compass reads again.
TEST_F(Straight, UnmeasuredHeadingDoesNotPoisonTheRun) {
  angle = 80;
  counts(0, 0);
  run_straight(0, 100, run);  // error 20: 7.2 handle units
  wire();
  angle = std::nan("");
  counts(0, 0);
  run_straight(0, 100, run);
  EXPECT_EQ(run->heading_error, 20);
  EXPECT_EQ(run->heading_error_sum, 20);
  EXPECT_EQ(wire(), step_wire(72, -71));
  angle = 80;
  counts(0, 0);
  run_straight(0, 100, run);  // error 20 held: 1.2 handle units
  EXPECT_EQ(wire(), step_wire(12, -11));
  EXPECT_EQ(run->heading_error_sum, 40);
}

TEST_F(Straight, FinishBrakesTheFirstMotorThenTheSecond) {
  run_straight_finish(run);
  run = nullptr;
  EXPECT_EQ(wire(), (Wire{{'L', kStop}, {'R', kStop}}));
  EXPECT_EQ(ml->started, 0);
  EXPECT_EQ(mr->started, 0);
}

}  // namespace
