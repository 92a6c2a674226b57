// The arc-run and wall-trace records stepped against two emulated
// controllers, judged by the requests on the wire.
#include "motion/run_circle.h"

#include <cerrno>
#include <cmath>
#include <limits>

#include "motion/run_trace_wall.h"
#include "tests/motion/two_wheels.h"

namespace {

using namespace motion_test;

class Circle : public TwoWheels {
 protected:
  CircleRun* make(float radius) {
    counts(0, 0);
    CircleRun* r = run_circle_init(ml, mr, radius);
    wire();
    return r;
  }
};

TEST_F(Circle, InitTakesTheStartCountsLeftFirst) {
  counts(11, 22);
  CircleRun* r = run_circle_init(ml, mr, 250);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(wire(), (Wire{{'L', kStatus}, {'R', kStatus}}));
  EXPECT_EQ(r->count0_left, 11);
  EXPECT_EQ(r->count0_right, 22);
  EXPECT_EQ(r->radius, 250);
  EXPECT_EQ(r->track_error, 0);
  EXPECT_EQ(r->angle_error_sum, 0);
  run_circle_finish(r);
}

// Every step divides by the radius: a radius of 0, an infinite one or no
// number is refused before anything is sent.
TEST_F(Circle, RadiusThatCannotBeDividedByIsRefused) {
  const float inf = std::numeric_limits<float>::infinity();
  for (float radius : {0.0f, -0.0f, std::nanf(""), inf, -inf}) {
    errno = 0;
    EXPECT_EQ(run_circle_init(ml, mr, radius), nullptr) << radius;
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(wire().empty());
  }
}

// With no track error each wheel runs at base * (radius +- 153) / radius:
// speed 5 on radius 500 gives 4.59 and 2.44 handle units.
TEST_F(Circle, WheelSpeedsBendThePathToTheRadius) {
  const struct {
    float radius, speed;
    int left, right;
  } cases[] = {
      {500, 5, 46, 24},
      {-500, 5, 24, 46},    // bends to the left
      {500, -5, -45, -23},  // backwards along the same arc
  };
  for (const auto& c : cases) {
    CircleRun* r = make(c.radius);
    counts(0, 0);
    EXPECT_EQ(run_circle(c.speed, r), 0.0f);
    EXPECT_EQ(wire(), first_step_wire(c.left, c.right)) << c.radius << " " << c.speed;
    run_circle_finish(r);
    wire();
  }
}

TEST_F(Circle, CoveredAngleIsTheMeanTravelOverTheRadius) {
  const struct {
    float radius;
    int left, right;
    float covered;
  } cases[] = {
      {500, 1000, 1000, 163.0f},  // 1422.6 mm on radius 500
      {-500, 1000, 1000, -163.0f},
      {500, -1000, -1000, -163.0f},
      {250, 1306, 694, 326.0f},
  };
  for (const auto& c : cases) {
    CircleRun* r = make(c.radius);
    counts(c.left, c.right);
    EXPECT_NEAR(run_circle(0, r), c.covered, 0.05) << c.radius;
    run_circle_finish(r);
    wire();
  }
}

// The mismatch is zero while the wheels keep the arc's ratio, and a wheel
// that runs ahead of the arc is held back, on arcs to either side.
TEST_F(Circle, TrackErrorPullsTheWheelsBackOntoTheArc) {
  const struct {
    float radius;
    int left, right;
    int track_error;
  } cases[] = {
      {500, 653, 347, 0},                                 // on the arc
      {-500, 347, 653, 0},      {500, 700, 347, -16309},  // left ahead: slowed
      {500, 653, 400, 34609},                             // right ahead: left sped up
      {-500, 400, 653, -34609},                           // left ahead on a left arc: slowed
      {100, 253, -53, 0},  // the inner wheel backwards on a tight arc
  };
  for (const auto& c : cases) {
    CircleRun* r = make(c.radius);
    counts(c.left, c.right);
    run_circle(0, r);
    EXPECT_EQ(r->track_error, c.track_error) << c.radius << " " << c.left << " " << c.right;
    EXPECT_EQ(r->track_error_sum, c.track_error);
    run_circle_finish(r);
    wire();
  }
  // 0.000001 handle units per unit of mismatch, added to the left wheel.
  CircleRun* r = make(500);
  counts(0, 0);
  run_circle(0, r);
  counts(2653, 347);  // left 2000 counts ahead: mismatch -694000
  run_circle(0, r);
  auto w = wire();
  EXPECT_EQ(sent(w, 'L'), -6);  // -0.694 handle units
  EXPECT_EQ(sent(w, 'R'), 7);
  run_circle_finish(r);
}

// On an arc to the left the covered angle runs negative: the outer step
// drives forwards towards a negative target and backwards towards a positive one.
TEST_F(Circle, LeftArcDrivesTowardsItsTarget) {
  const struct {
    float target;
    int sign;
  } cases[] = {{-90, 1}, {90, -1}};
  for (const auto& c : cases) {
    CircleRun* r = make(-500);
    r->angle_error = c.target;
    r->angle_error_sum = 10000 * c.target / 90;
    counts(0, 0);
    run_circle_to(c.target, 15, r);
    auto w = wire();
    EXPECT_GT(sent(w, 'L') * c.sign, 0) << c.target;
    EXPECT_GT(sent(w, 'R') * c.sign, 0) << c.target;
    run_circle_finish(r);
    wire();
  }
}

TEST_F(Circle, OuterStepCommandsFromTheStoredErrors) {
  CircleRun* r = make(500);
  // The first step commands speed 0 and measures.
  counts(0, 0);
  EXPECT_EQ(run_circle_to(90, 15, r), 0.0f);
  EXPECT_EQ(wire(), first_step_wire(0, 0));
  EXPECT_EQ(r->angle_error, 90);
  EXPECT_EQ(r->angle_error_sum, 90);
  // Past the target the command turns negative: back along the arc.
  r->angle_error = -100;
  r->angle_error_sum = -10000;  // -0.1 - 1 mm per 10 ms
  counts(0, 0);
  run_circle_to(90, 15, r);
  auto w = wire();
  EXPECT_EQ(sent(w, 'L'), -9);
  EXPECT_EQ(sent(w, 'R'), -4);
  run_circle_finish(r);
}

// The arc integral is frozen while the command sits at the limit.
TEST_F(Circle, IntegralIsFrozenWhileTheCommandIsLimited) {
  const struct {
    float stored_error, limit;
    float sum_after;
  } cases[] = {
      {20000, 15, 1000},      // asks for 20: limited, frozen
      {20000, -15, 1000},     // the limit's magnitude
      {1000, 15, 1000 + 90},  // asks for 1.1: added
      {-20000, 15, 1000},
  };
  for (const auto& c : cases) {
    CircleRun* r = make(500);
    r->angle_error = c.stored_error;
    r->angle_error_sum = 1000;
    counts(0, 0);
    run_circle_to(90, c.limit, r);
    EXPECT_EQ(r->angle_error_prev, c.stored_error);
    EXPECT_EQ(r->angle_error, 90);
    EXPECT_EQ(r->angle_error_sum, c.sum_after) << c.stored_error << " " << c.limit;
    run_circle_finish(r);
    wire();
  }
}

TEST_F(Circle, FinishBrakesTheFirstMotorThenTheSecond) {
  run_circle_finish(make(300));
  EXPECT_EQ(wire(), (Wire{{'L', kStop}, {'R', kStop}}));
}

using WallTrace = TwoWheels;

TEST_F(WallTrace, InitKeepsTheSettingsLowEightBitsAndTheStartCounts) {
  const struct {
    int first, second;
    uint8_t kept_first, kept_second;
  } cases[] = {
      {0x1FF, 2, 0xFF, 2},
      {-1, 0x100, 0xFF, 0},
      {0x80, 0x7F, 0x80, 0x7F},
  };
  for (const auto& c : cases) {
    counts(-3, 40);
    WallTraceRun* r = run_trace_wall_init(ml, mr, c.first, c.second);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(wire(), (Wire{{'L', kStatus}, {'R', kStatus}}));
    EXPECT_EQ(r->motor_left, ml);
    EXPECT_EQ(r->motor_right, mr);
    EXPECT_EQ(r->first_setting, c.kept_first) << c.first;
    EXPECT_EQ(r->second_setting, c.kept_second) << c.second;
    EXPECT_EQ(r->count0_left, -3);
    EXPECT_EQ(r->count0_right, 40);
    EXPECT_EQ(r->state[0] | r->state[1] | r->state[2], 0u);
    run_trace_wall_finish(r);
    EXPECT_EQ(wire(), (Wire{{'L', kStop}, {'R', kStop}}));
  }
}

}  // namespace
