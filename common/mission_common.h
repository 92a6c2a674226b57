// Process-wide variables of the mission generation.
#pragma once

#include <pthread.h>

struct MotorHandle;

extern int fd0;  // ultrasonic serial line
extern int fd4;  // contact and wall sensor board

extern pthread_attr_t attr_uss;
extern pthread_t uss_task;

// The wheel motors, opened by the mission start-up (left on /dev/kebO1,
// right on /dev/kebO0) and driven only from the main thread.
extern MotorHandle* motor_l;
extern MotorHandle* motor_r;
