#include "behaviours/run_absolute.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "common/mission_common.h"
#include "heading/test_compass.h"
#include "motion/run_straight.h"
#include "navigation/coordinates.h"
#include "sensing/io_read.h"

namespace {

constexpr float kLimit = 15;
constexpr float kBand = 7;  // mm: a coordinate this close is reached
// The heading is taken as held when the plain difference is below this or
// above 360 less it.
constexpr double kHeld = 5;
// A run's speed follows the distance it is given less what it covered; a
// run given less than the leg would settle short of the target. Such a leg
// gets its own length and this much more, so it arrives still moving.
constexpr float kOvershootMm = 50;

bool touching(int byte) {
  return io_data[byte] == '1';
}

float coordinate(int axis) {
  return (axis == 0 ? current_x : current_y).load(std::memory_order_relaxed);
}

// How far the target lies ahead of coordinate c along the way the heading
// drives on the axis; negative once c has passed it.
float ahead(int axis, float target, float heading, float c) {
  double rad = heading * std::numbers::pi / 180;
  double along = axis == 0 ? std::sin(rad) : std::cos(rad);
  return along < 0 ? c - target : target - c;
}

}  // namespace

float run_absolute_distance(float target, float leg) {
  return leg > target ? leg + kOvershootMm : target;
}

void run_absolute(int axis, float target, float heading) {
  double d = std::fabs(heading - angle.load(std::memory_order_relaxed));
  if (d >= kHeld && d <= 360 - kHeld) coordinates_turn(heading, kLimit);
  if (axis != 0 && axis != 1) return;

  // The run only drives forwards: a target behind the robot, or one it has
  // passed (a pass can carry the estimate over the whole band at speed), is
  // as reached as one within the band.
  float c = coordinate(axis);
  while (ahead(axis, target, heading, c) >= kBand) {
    float distance = run_absolute_distance(target, ahead(axis, target, heading, coordinate(axis)));

    StraightRun* run = run_straight_init(motor_l, motor_r);
    if (run == nullptr) return;
    do {
      run_straight_to(distance, kLimit, heading, run);
      float travel = coordinates_wheel_distance();
      coordinates_set_travel(travel);
      // The estimate read next is to carry this pass's travel.
      coordinates_await_travel(travel);
      c = coordinate(axis);
      io_read();
      if (touching(8) || touching(9) || touching(10)) break;
    } while (ahead(axis, target, heading, c) >= kBand);
    run_straight_finish(run);
    coordinates_rebase_counts();

    if (touching(8) || touching(10)) {
      if (axis == 1) printf("ts left or right\n\n\n");
      coordinates_touch_side(kLimit, heading);
      continue;  // on from where the last pass left c
    }
    if (touching(9)) {
      if (axis == 1) printf("ts center\n\n\n");
      coordinates_touch_center(kLimit, heading);
    }
    return;
  }
}
