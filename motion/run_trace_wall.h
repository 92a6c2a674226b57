// Wall-trace run: the record, its init and its finish; it has no step law.
#pragma once

#include <cstdint>

#include "motor/motor.h"

struct WallTraceRun {
  MotorHandle* motor_left;
  MotorHandle* motor_right;
  uint8_t first_setting;
  uint8_t second_setting;
  int count0_left;
  int count0_right;
  uint32_t state[3];
};

// Keeps the low eight bits of each setting and takes the start counts (left,
// then right). Null when out of memory.
WallTraceRun* run_trace_wall_init(MotorHandle* left, MotorHandle* right, int first_setting,
                                  int second_setting);
// Brakes the first, then the second motor and frees the run.
void run_trace_wall_finish(WallTraceRun* run);
