#include "behaviours/junkai.h"

#include <cmath>
#include <cstdio>

#include "common/clock.h"
#include "common/mission_common.h"
#include "heading/test_compass.h"
#include "motion/run_rotate.h"
#include "motion/run_straight.h"
#include "motor/motor.h"
#include "sensing/io_read.h"
#include "vision/capture_image.h"

namespace {

constexpr float kLimit = 15;           // speed limit of every run
constexpr float kTurnTolerance = 1;    // degrees
constexpr float kDriveTolerance = 10;  // mm
constexpr float kBackOff = -100;       // mm
constexpr float kSideTurn = 20;        // degrees away from a side wall
constexpr int64_t kRunLimitUs = 180'000'000;

// Contact bytes of io_data.
constexpr int kRight = 8;
constexpr int kFront = 9;
constexpr int kLeft = 10;

// The published heading's range ends below this; the turn targets beyond it
// split at kTargetSplit between the top and the bottom of the range.
constexpr float kHeadingTop = 280;
constexpr float kTargetSplit = 320;
constexpr float kHighestTarget = 279;

// The heading a side reaction turns away from: the one measured now, or the
// leg's own while none is measured (NaN, the I2C board out): a turn towards
// no number would never end, not even once the readings are back.
double reaction_heading(double leg_heading) {
  double h = angle.load(std::memory_order_relaxed);
  return std::isnan(h) ? leg_heading : h;
}

void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

enum class Op { Rotate, Leg, Photo };
struct Step {
  Op op;
  float value;  // heading of a turn, distance of a leg, treasure number
  double heading;
};

constexpr Step kRoute[] = {
    {Op::Rotate, 270, 0}, {Op::Leg, 1000, 270}, {Op::Rotate, 0, 0},  {Op::Leg, 1500, 0},
    {Op::Rotate, 270, 0}, {Op::Photo, 3, 0},    {Op::Leg, 100, 270}, {Op::Rotate, 0, 0},
    {Op::Leg, 2500, 0},   {Op::Rotate, 270, 0}, {Op::Photo, 4, 0},   {Op::Leg, 500, 270},
    {Op::Rotate, 90, 0},  {Op::Leg, 1500, 90},
};

}  // namespace

int64_t (*junkai_now_us)() = monotonic_us;

void brake() {
  motor_brake(motor_l);
  motor_brake(motor_r);
}

float rotate_target(float target) {
  while (target >= 360) target -= 360;
  while (target < 0) target += 360;
  if (target >= kHeadingTop) return target < kTargetSplit ? kHighestTarget : 0;
  return target;
}

void rotate(float target) {
  brake();
  RotateRun* run = run_rotate_init(motor_l, motor_r);
  if (run == nullptr) return;
  target = rotate_target(target);
  // A heading that is no number is not within the tolerance: go on.
  while (!(std::fabs(target - run_rotate_to(target, kLimit, run)) <= kTurnTolerance)) {
  }
  run_rotate_finish(run);
}

void straight(float distance, double heading) {
  brake();
  StraightRun* run = run_straight_init(motor_l, motor_r);
  if (run == nullptr) return;
  while (std::fabs(distance - run_straight_to(distance, kLimit, heading, run)) > kDriveTolerance) {
  }
  run_straight_finish(run);
}

void straight_ts(float distance, double heading) {
  say("前進します。\n");
  brake();
  StraightRun* leg = run_straight_init(motor_l, motor_r);
  if (leg == nullptr) return;
  while (std::fabs(distance - run_straight_to(distance, kLimit, heading, leg)) > kDriveTolerance) {
    io_read();
    if (touching(kFront)) {
      say("正面の壁に衝突したので後退します。\n");
      straight(kBackOff, angle.load(std::memory_order_relaxed));
      break;
    }
    if (touching(kLeft)) {
      say("左の壁に衝突したので後退して向きを変えます。\n");
      straight(kBackOff, angle.load(std::memory_order_relaxed));
      rotate(static_cast<float>(reaction_heading(heading) + kSideTurn));
    }
    if (touching(kRight)) {
      say("右の壁に衝突したので後退して向きを変えます。\n");
      straight(kBackOff, angle.load(std::memory_order_relaxed));
      rotate(static_cast<float>(reaction_heading(heading) - kSideTurn));
    }
  }
  run_straight_finish(leg);
}

int junkai() {
  const int64_t start = junkai_now_us();
  for (const Step& step : kRoute) {
    if (junkai_now_us() - start >= kRunLimitUs) {
      say("3分経過");
      return 0;
    }
    switch (step.op) {
      case Op::Rotate:
        rotate(step.value);
        break;
      case Op::Leg:
        straight_ts(step.value, step.heading);
        break;
      case Op::Photo:
        capture_image(static_cast<int>(step.value));
        break;
    }
  }
  return 0;
}
