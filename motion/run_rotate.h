// Rotation controller: turns the robot on the spot to a compass heading.
#pragma once

#include "motor/motor.h"

struct RotateRun {
  MotorHandle* motor_left;
  MotorHandle* motor_right;
  int count0_left;
  int count0_right;
  int drift;  // both wheels' travel added up: zero for a pure turn
  int drift_sum;
  int drift_prev;
  float heading_error;  // degrees, wrapped to +-180
  float heading_error_sum;
  float heading_error_prev;
};

// Takes the start counts (left, then right). Null when out of memory.
RotateRun* run_rotate_init(MotorHandle* left, MotorHandle* right);
// One outer step towards `target` (any value, brought into [0, 360)) at most
// |limit| degrees per 10 ms. Returns the heading read after the step.
float run_rotate_to(float target, float limit, RotateRun* run);
// One inner step turning at `rate` degrees per 10 ms, positive to the left
// (counter-clockwise). Returns the heading.
float run_rotate(float rate, RotateRun* run);
// Brakes the first, then the second motor and frees the run.
void run_rotate_finish(RotateRun* run);
