// The rotation controller stepped against two emulated controllers, judged by
// the requests on the wire.
#include "motion/run_rotate.h"

#include <cmath>

#include "tests/motion/two_wheels.h"

namespace {

using namespace motion_test;

class Rotate : public TwoWheels {
 protected:
  void SetUp() override {
    TwoWheels::SetUp();
    counts(0, 0);
    run = run_rotate_init(ml, mr);
    ASSERT_NE(run, nullptr);
    wire();
  }
  void TearDown() override {
    if (run) run_rotate_finish(run);
    TwoWheels::TearDown();
  }
  RotateRun* run = nullptr;
};

TEST_F(Rotate, InitTakesTheStartCountsLeftFirst) {
  counts(-5, 600);
  RotateRun* r = run_rotate_init(ml, mr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(wire(), (Wire{{'L', kStatus}, {'R', kStatus}}));
  EXPECT_EQ(r->count0_left, -5);
  EXPECT_EQ(r->count0_right, 600);
  EXPECT_EQ(r->drift, 0);
  EXPECT_EQ(r->heading_error_sum, 0);
  run_rotate_finish(r);
}

// Any target is brought into [0, 360) first; the error is then wrapped once
// into +-180, exactly +-180 staying.
TEST_F(Rotate, TargetAndErrorAreBroughtIntoRange) {
  const struct {
    float target;
    double angle;
    float error;
  } cases[] =
      {
          {370, 0, 10},   {10, 0, 10},   {-350, 0, 10},  {360, 0, 0},
          {720, 5, -5},   {10, 350, 20}, {350, 10, -20}, {180, 0, 180},
          {0, 180, -180}, {270, 0, -90}, {3.6e9f, 0, 0},  // ten million turns, reduced without
                                                          // looping for ever
      };
  for (const auto& c : cases) {
    run->heading_error = run->heading_error_sum = run->heading_error_prev = 0;
    angle = c.angle;
    counts(0, 0);
    counts(0, 0);
    EXPECT_EQ(run_rotate_to(c.target, 15, run), static_cast<float>(c.angle));
    EXPECT_NEAR(run->heading_error, c.error, 1e-4) << c.target << " " << c.angle;
    wire();
  }
}

// A positive error turns the robot to the right: the left wheel forwards.
// 20 degrees asks for 0.1 degrees per 10 ms, 0.188 handle units a wheel: 2
// for the forward wheel and -1 for the backward one after rounding.
TEST_F(Rotate, ErrorTurnsTheRobotTowardsTheTarget) {
  const struct {
    float error;
    int left, right;
  } cases[] = {
      {20, 2, -1},
      {-20, -1, 2},
      {90, 8, -7},  // 0.45 degrees per 10 ms: 0.845 units
      {4, 0, 0},    // the proportional part alone moves no wheel
  };
  for (const auto& c : cases) {
    run->heading_error = run->heading_error_prev = c.error;
    run->heading_error_sum = 0;
    angle = 100;
    counts(0, 0);
    run_rotate_to(100 + c.error, 15, run);
    auto w = wire();
    EXPECT_EQ(sent(w, 'L'), c.left) << c.error;
    EXPECT_EQ(sent(w, 'R'), c.right) << c.error;
  }
}

TEST_F(Rotate, FirstStepCommandsNoTurnAndMeasures) {
  angle = 200;
  counts(0, 0);
  EXPECT_EQ(run_rotate_to(250, 15, run), 200.0f);
  EXPECT_EQ(wire(), first_step_wire(0, 0));
  EXPECT_EQ(run->heading_error, 50);
  EXPECT_EQ(run->heading_error_sum, 50);
}

// The integral is dropped when the error shrank by more than 1 degree in a
// step, and kept otherwise.
TEST_F(Rotate, IntegralResetsOnlyOnRealProgress) {
  const struct {
    float before, after;
    float sum;
  } cases[] = {
      {10, 9.5f, 59.5f},  // less than 1 degree closer: kept
      {10, 9, 59},        // exactly 1 degree: kept
      {10, 8.5f, 0},      // more: dropped
      {10, 12, 62},       // farther: kept
      {-10, -8.5f, 0},    // on the other side alike
  };
  for (const auto& c : cases) {
    run->heading_error = c.before;
    run->heading_error_sum = 50;
    angle = 100;
    counts(0, 0);
    run_rotate_to(100 + c.after, 15, run);
    EXPECT_EQ(run->heading_error_prev, c.before);
    EXPECT_FLOAT_EQ(run->heading_error_sum, c.sum) << c.before << " -> " << c.after;
    wire();
  }
}

TEST_F(Rotate, IntegralFinishesATurnThatTheProportionalPartCannot) {
  angle = 100;
  int steps = 0, left_speed = 0;
  while (left_speed == 0 && steps < 200) {
    counts(0, 0);
    run_rotate_to(103, 15, run);
    left_speed = sent(wire(), 'L');
    ++steps;
  }
  // 3 degrees ask for 0.015 degrees per 10 ms, nothing on the wire; the
  // integral adds 0.003 a step until the wheel gets 0.05 units (0.0266
  // degrees per 10 ms): one step measures, four build up.
  EXPECT_EQ(left_speed, 1);  // forwards: turning right
  EXPECT_EQ(steps, 5);
}

// Drift is the two wheels' travel added up; it pulls the robot back to where
// the turn started: +30 and +10 counts give -0.4 handle units on both wheels.
TEST_F(Rotate, DriftPullsTheCentreBack) {
  counts(30, 10);
  EXPECT_EQ(run_rotate(0, run), 0.0f);
  EXPECT_EQ(run->drift, 40);
  EXPECT_EQ(wire(), first_step_wire(-3, -3));
  counts(-20, -30);
  run_rotate(0, run);
  EXPECT_EQ(run->drift_prev, 40);
  EXPECT_EQ(run->drift, -50);
  EXPECT_EQ(run->drift_sum, -10);
  EXPECT_EQ(wire(), step_wire(5, 5));
}

TEST_F(Rotate, RateIsLimitedByTheLimitsMagnitude) {
  for (float limit : {15.0f, -15.0f}) {
    run->heading_error = 100;
    run->heading_error_sum = 1e5f;  // asks for 100 degrees per 10 ms
    angle = 0;
    counts(0, 0);
    run_rotate_to(100, limit, run);
    auto w = wire();
    EXPECT_EQ(sent(w, 'L'), 127) << limit;  // 28 handle units, clamped by the handle
    EXPECT_EQ(sent(w, 'R'), -128) << limit;
  }
  // A small limit is felt on the wire: 0.5 degrees per 10 ms is 0.94 units.
  run->heading_error = 100;
  run->heading_error_sum = 1e5f;
  counts(0, 0);
  run_rotate_to(100, -0.5f, run);
  auto w = wire();
  EXPECT_EQ(sent(w, 'L'), 9);
  EXPECT_EQ(sent(w, 'R'), -8);
}

TEST_F(Rotate, UnmeasuredHeadingDoesNotPoisonTheTurn) {
  angle = 80;
  counts(0, 0);
  run_rotate_to(100, 15, run);
  angle = std::nan("");
  counts(0, 0);
  EXPECT_TRUE(std::isnan(run_rotate_to(100, 15, run)));
  EXPECT_EQ(run->heading_error, 20);
  EXPECT_EQ(run->heading_error_sum, 20);
  wire();
  angle = 80;
  counts(0, 0);
  run_rotate_to(100, 15, run);
  auto w = wire();
  EXPECT_EQ(sent(w, 'L'), 2);  // 0.1 + 0.02 degrees per 10 ms
  EXPECT_EQ(run->heading_error_sum, 40);
}

TEST_F(Rotate, FinishBrakesTheFirstMotorThenTheSecond) {
  run_rotate_finish(run);
  run = nullptr;
  EXPECT_EQ(wire(), (Wire{{'L', kStop}, {'R', kStop}}));
}

}  // namespace
