/*
 * Creates and ends a wall-trace record through the shared run helpers, adding only the two setting
 * bytes.
 */
#include "motion/run_trace_wall.h"

#include "motion/run_record.h"

WallTraceRun* run_trace_wall_init(MotorHandle* left, MotorHandle* right, int first_setting,
                                  int second_setting) {
  WallTraceRun* run = run_record_new<WallTraceRun>(left, right);
  if (run == nullptr) return nullptr;
  // A setting of 300 is kept as 44, -1 as 255.
  run->first_setting = static_cast<uint8_t>(first_setting & 0xFF);
  run->second_setting = static_cast<uint8_t>(second_setting & 0xFF);
  return run;
}

void run_trace_wall_finish(WallTraceRun* run) {
  run_record_finish(run);
}
