// Straight-run controller: drives a distance along a compass heading.
// The caller creates a run, steps it until the returned distance is close
// enough to the target, and finishes it (both motors braked).
#pragma once

#include "motor/motor.h"

struct StraightRun {
  MotorHandle* motor_left;
  MotorHandle* motor_right;
  int count0_left;
  int count0_right;
  double heading_error;  // degrees, wrapped to +-180
  double heading_error_sum;
  double heading_error_prev;
  double distance_error;      // mm still to go
  double distance_error_sum;  // dropped whenever the robot gets closer
  double distance_error_prev;
};

// Takes the start counts (left, then right). Null when out of memory.
StraightRun* run_straight_init(MotorHandle* left, MotorHandle* right);
// One outer step: the remaining distance sets the forward speed (mm per
// 10 ms, at most |limit|), then one inner step. Returns the distance
// travelled since init (mm).
float run_straight_to(float distance, float limit, double heading, StraightRun* run);
// One inner step at a fixed forward speed (mm per 10 ms) holding `heading`.
// Returns the distance travelled since init (mm).
float run_straight(float speed, double heading, StraightRun* run);
// Brakes the first, then the second motor and frees the run.
void run_straight_finish(StraightRun* run);
