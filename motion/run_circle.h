// Arc-run controller: drives the robot's centre along a circular arc until
// an arc angle is covered, on the encoders alone.
#pragma once

#include "motor/motor.h"

struct CircleRun {
  MotorHandle* motor_left;
  MotorHandle* motor_right;
  int count0_left;
  int count0_right;
  int track_error;  // wheel mismatch against the arc, counts times mm
  int track_error_sum;
  int track_error_prev;
  float angle_error;  // arc degrees still to go
  float angle_error_sum;
  float angle_error_prev;
  float radius;  // mm; positive bends to the right, negative to the left
};

// Takes the start counts (left, then right). Null when out of memory, and
// (errno EINVAL) for a radius of 0, an infinite one or one that is not a
// number: every step divides by it.
CircleRun* run_circle_init(MotorHandle* left, MotorHandle* right, float radius);
// One outer step towards `target` arc degrees at most |limit| mm per 10 ms.
// The angle counts like the covered one: driving forwards it grows on an arc
// to the right and falls on an arc to the left. Returns the arc angle
// covered since init (degrees).
float run_circle_to(float target, float limit, CircleRun* run);
// One inner step at forward speed `speed` (mm per 10 ms) of the centre.
// Returns the arc angle covered since init (degrees).
float run_circle(float speed, CircleRun* run);
// Brakes the first, then the second motor and frees the run.
void run_circle_finish(CircleRun* run);
