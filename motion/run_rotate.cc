#include "motion/run_rotate.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "heading/test_compass.h"
#include "motion/heading_error.h"
#include "motion/run_record.h"

namespace {

constexpr double kMmPerCount = 1.4226180301666664;
constexpr double kWheelFromCentreMm = 153.0;

// Inner loop: drift (counts) to a common wheel speed (handle units).
constexpr double kDriftP = 0.01;
constexpr double kDriftI = 0.0;
constexpr double kDriftD = 0.0;

// Outer loop: heading error (degrees) to turning rate (degrees per 10 ms).
constexpr double kHeadingP = 0.005;
constexpr double kHeadingI = 0.001;
constexpr double kHeadingD = 0.0;

// Beyond this the subtraction of whole turns one by one no longer changes a
// float, so the target is reduced in one go first.
constexpr float kLoopableTarget = 360.0f * 4096.0f;

float bring_into_turn(float target) {
  if (std::fabs(target) >= kLoopableTarget) target = std::fmod(target, 360.0f);
  while (target >= 360.0f) target -= 360.0f;
  while (target < 0.0f) target += 360.0f;
  return target;
}

}  // namespace

RotateRun* run_rotate_init(MotorHandle* left, MotorHandle* right) {
  return run_record_new<RotateRun>(left, right);
}

float run_rotate(float rate, RotateRun* run) {
  float f = static_cast<float>(std::numbers::pi * rate / 180.0 * kWheelFromCentreMm / kMmPerCount);
  int left = motor_get_count(run->motor_left);
  int right = motor_get_count(run->motor_right);

  run->drift_prev = run->drift;
  // Computed wide and wrapped like the controllers' own 32-bit counters, so
  // far-apart counts never overflow.
  int64_t drift = (static_cast<int64_t>(left) - run->count0_left) +
                  (static_cast<int64_t>(right) - run->count0_right);
  run->drift = static_cast<int>(static_cast<uint32_t>(drift));
  run->drift_sum =
      static_cast<int>(static_cast<uint32_t>(run->drift_sum) + static_cast<uint32_t>(run->drift));

  float g = static_cast<float>(kDriftP * run->drift);
  g = static_cast<float>(g + kDriftI * run->drift_sum);
  g = static_cast<float>(g + kDriftD * (static_cast<double>(run->drift) - run->drift_prev));

  motor_set_speed(run->motor_left, -(f + g));
  motor_set_speed(run->motor_right, f - g);
  return static_cast<float>(angle.load(std::memory_order_relaxed));
}

float run_rotate_to(float target, float limit, RotateRun* run) {
  target = bring_into_turn(target);

  float u = static_cast<float>(kHeadingP * run->heading_error);
  u = static_cast<float>(u + kHeadingI * run->heading_error_sum);
  u = static_cast<float>(u + kHeadingD * (run->heading_error - run->heading_error_prev));
  float bound = std::fabs(limit);
  if (std::fabs(u) > bound) u = u > 0 ? bound : -bound;

  // A positive error (target clockwise of the robot) turns it to the right.
  run_rotate(-u, run);

  // A heading the compass could not measure (NaN) would stay in the sum and
  // freeze the turn for good: such a step keeps the last measured errors.
  // (So does a target that is no number.)
  double error = heading_error_of(target, angle.load(std::memory_order_relaxed));
  if (!std::isnan(error)) {
    run->heading_error_prev = run->heading_error;
    run->heading_error = static_cast<float>(error);
    run->heading_error_sum += run->heading_error;
    // The integral only builds while the turn makes no real progress.
    if (std::fabs(run->heading_error_prev) - 1.0f > std::fabs(run->heading_error))
      run->heading_error_sum = 0;
  }
  return static_cast<float>(angle.load(std::memory_order_relaxed));
}

void run_rotate_finish(RotateRun* run) {
  run_record_finish(run);
}
