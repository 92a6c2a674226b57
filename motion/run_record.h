// What every run record does alike: it starts from both motors' counts at
// init and ends with both motors braked.
#pragma once

#include <new>

#include "motor/motor.h"

template <typename Run>
Run* run_record_new(MotorHandle* left, MotorHandle* right) {
  Run* run = new (std::nothrow) Run{};
  if (run == nullptr) return nullptr;
  run->motor_left = left;
  run->motor_right = right;
  run->count0_left = motor_get_count(left);
  run->count0_right = motor_get_count(right);
  return run;
}

template <typename Run>
void run_record_finish(Run* run) {
  motor_brake(run->motor_left);
  motor_brake(run->motor_right);
  delete run;
}
