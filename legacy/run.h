// Velocity-matched runs of the older generation on the left (fd1) and right
// (fd2) motor controllers: a set function computes the base speeds once and
// clears both counts; the step function, called periodically by the program,
// matches the two wheels to each other. The module has no end condition.
//
// Two builds offer this interface: legacy/run.cc (law run_pid_v) and the
// modulated build legacy/run_mod.cc (law run_mod_v), linked in its place by
// modulated_run_bench.
#pragma once

#include <cstdint>

// A controller status in host form.
struct MotorInfo {
  int8_t speed;
  uint16_t pwm;
  int32_t count;
};

// Speed of a straight run or rotation, controller units (counts per 100 ms).
// Positive drives forwards, or turns the robot to the left.
struct RunSpeedRecord {
  int speed;
};

// An arc of the robot's centre.
struct RunArcRecord {
  int rot;       // degrees
  int set_time;  // ms to cover it in
  int radius;    // mm
  int rot_dir;   // 0 clockwise, 1 anticlockwise
};

void run_straight_set(const RunSpeedRecord* record);
void run_rotate_set(const RunSpeedRecord* record);
void run_circle_set(const RunArcRecord* record);

// One step of the motion last set.
void run_straight();
void run_rotate();
void run_circle();

// Stop request to both controllers, then clear request to both; returns 0.
int run_stop();

// The matching law: the correction for a mismatch in mm, limited to the
// byte range. Its reset zeroes the law's history.
int8_t run_pid_v(int diff);
void run_pid_v_init();
// The same law under the modulated build's names.
int8_t run_mod_v(int diff);
void run_mod_v_init();
