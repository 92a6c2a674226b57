#include "motion/run_circle.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "motion/run_record.h"

namespace {

constexpr double kMmPerCount = 1.4226180301666664;
constexpr double kWheelFromCentreMm = 153.0;

// Inner loop: track error (counts times mm) to wheel speed difference.
constexpr double kTrackP = 0.000001;
constexpr double kTrackI = 0.0;
constexpr double kTrackD = 0.0;

// Outer loop: remaining arc angle (degrees) to forward speed (mm per 10 ms).
constexpr double kAngleP = 0.001;
constexpr double kAngleI = 0.0001;
constexpr double kAngleD = 0.0;

// Truncates toward zero, saturating where the int cannot hold the value.
int to_int(double v) {
  if (v >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

int wrapping_add(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

CircleRun* run_circle_init(MotorHandle* left, MotorHandle* right, float radius) {
  // Every step divides by the radius and turns the wheels' mismatch into an
  // int: 0 or an infinite radius would send the wheels full speed in opposite
  // directions or no defined speed at all, and so would NaN.
  if (radius == 0.0f || !std::isfinite(radius)) {
    errno = EINVAL;
    return nullptr;
  }
  CircleRun* run = run_record_new<CircleRun>(left, right);
  if (run == nullptr) return nullptr;
  run->radius = radius;
  return run;
}

float run_circle(float speed, CircleRun* run) {
  float base = static_cast<float>(speed / kMmPerCount);
  int64_t d_left = static_cast<int64_t>(motor_get_count(run->motor_left)) - run->count0_left;
  int64_t d_right = static_cast<int64_t>(motor_get_count(run->motor_right)) - run->count0_right;

  // On the arc the wheels travel in the ratio (radius + 153) : (radius - 153),
  // so this mismatch is zero there. It is signed so that the correction
  // below (added to the left wheel, taken from the right) always works
  // against it, on arcs to the left as well.
  double radius = run->radius;
  double mismatch = (radius + kWheelFromCentreMm) * static_cast<double>(d_right) -
                    (radius - kWheelFromCentreMm) * static_cast<double>(d_left);
  run->track_error_prev = run->track_error;
  run->track_error = to_int(radius > 0 ? mismatch : -mismatch);
  run->track_error_sum = wrapping_add(run->track_error_sum, run->track_error);

  // The first term bends the centre's path to the radius: each wheel runs at
  // base * (radius +- 153) / radius.
  float correction = static_cast<float>(kWheelFromCentreMm * base / radius);
  correction = static_cast<float>(correction + kTrackP * run->track_error);
  correction = static_cast<float>(correction + kTrackI * run->track_error_sum);
  correction = static_cast<float>(
      correction + kTrackD * (static_cast<double>(run->track_error) - run->track_error_prev));

  motor_set_speed(run->motor_left, base + correction);
  motor_set_speed(run->motor_right, base - correction);

  return static_cast<float>(static_cast<double>(d_left + d_right) * kMmPerCount * 0.5 / radius *
                            180.0 / std::numbers::pi);
}

float run_circle_to(float target, float limit, CircleRun* run) {
  float u = static_cast<float>(kAngleP * run->angle_error);
  u = static_cast<float>(u + kAngleI * run->angle_error_sum);
  u = static_cast<float>(u + kAngleD * (run->angle_error - run->angle_error_prev));
  // On an arc to the left driving forwards makes the covered angle more
  // negative: the command turns round with the radius, or the run would move
  // away from its target for ever.
  if (run->radius < 0) u = -u;
  float bound = std::fabs(limit);
  if (std::fabs(u) > bound) u = u > 0 ? bound : -bound;

  float covered = run_circle(u, run);

  run->angle_error_prev = run->angle_error;
  run->angle_error = target - covered;
  // The integral is frozen while the command sits at the limit.
  if (std::fabs(u) < bound) run->angle_error_sum += run->angle_error;
  return covered;
}

void run_circle_finish(CircleRun* run) {
  run_record_finish(run);
}
