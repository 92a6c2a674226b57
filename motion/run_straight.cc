#include "motion/run_straight.h"

#include <cmath>
#include <cstdint>

#include "heading/test_compass.h"
#include "motion/heading_error.h"
#include "motion/run_record.h"

namespace {

constexpr double kMmPerCount = 1.4226180301666664;

// Inner loop: heading error to wheel speed difference (handle units per degree).
constexpr double kHeadingP = 0.06;
constexpr double kHeadingI = 0.0;
constexpr double kHeadingD = 0.3;

// Outer loop: remaining distance to forward speed (mm per 10 ms per mm).
constexpr double kDistanceP = 0.005;
constexpr double kDistanceI = 0.0003;
constexpr double kDistanceD = 0.0;

}  // namespace

StraightRun* run_straight_init(MotorHandle* left, MotorHandle* right) {
  return run_record_new<StraightRun>(left, right);
}

float run_straight(float speed, double heading, StraightRun* run) {
  float base = static_cast<float>(speed / kMmPerCount);
  int left = motor_get_count(run->motor_left);
  int right = motor_get_count(run->motor_right);

  // A heading the compass could not measure (NaN) would stay in the sum for
  // the rest of the run and stop both wheels for good: such a step keeps the
  // errors of the last measured one.
  double error = heading_error_of(heading, angle.load(std::memory_order_relaxed));
  if (!std::isnan(error)) {
    run->heading_error_prev = run->heading_error;
    run->heading_error = error;
    run->heading_error_sum += run->heading_error;
  }

  float correction = static_cast<float>(kHeadingP * run->heading_error);
  correction = static_cast<float>(correction + kHeadingI * run->heading_error_sum);
  correction =
      static_cast<float>(correction + kHeadingD * (run->heading_error - run->heading_error_prev));

  motor_set_speed(run->motor_left, base + correction);
  motor_set_speed(run->motor_right, base - correction);

  // Wide differences: the counters may be anywhere in their range.
  int64_t travelled = (static_cast<int64_t>(left) - run->count0_left) +
                      (static_cast<int64_t>(right) - run->count0_right);
  return static_cast<float>(static_cast<double>(travelled) * kMmPerCount * 0.5);
}

float run_straight_to(float distance, float limit, double heading, StraightRun* run) {
  float v = static_cast<float>(kDistanceP * run->distance_error);
  v = static_cast<float>(v + kDistanceI * run->distance_error_sum);
  v = static_cast<float>(v + kDistanceD * (run->distance_error - run->distance_error_prev));
  float bound = std::fabs(limit);
  if (std::fabs(v) > bound) v = v > 0 ? bound : -bound;

  float travelled = run_straight(v, heading, run);

  run->distance_error_prev = run->distance_error;
  run->distance_error = static_cast<double>(distance) - travelled;
  run->distance_error_sum += run->distance_error;
  // The integral only builds while the robot gets no closer.
  if (std::fabs(run->distance_error_prev) > std::fabs(run->distance_error))
    run->distance_error_sum = 0;
  return travelled;
}

void run_straight_finish(StraightRun* run) {
  run_record_finish(run);
}
