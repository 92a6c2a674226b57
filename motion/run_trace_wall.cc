#include "motion/run_trace_wall.h"

#include <new>

WallTraceRun* run_trace_wall_init(MotorHandle* left, MotorHandle* right, int first_setting,
                                  int second_setting) {
  WallTraceRun* run = new (std::nothrow) WallTraceRun{};
  if (run == nullptr) return nullptr;
  run->motor_left = left;
  run->motor_right = right;
  run->count0_left = motor_get_count(left);
  run->count0_right = motor_get_count(right);
  run->first_setting = static_cast<uint8_t>(first_setting & 0xFF);
  run->second_setting = static_cast<uint8_t>(second_setting & 0xFF);
  return run;
}

void run_trace_wall_finish(WallTraceRun* run) {
  motor_brake(run->motor_left);
  motor_brake(run->motor_right);
  delete run;
}
