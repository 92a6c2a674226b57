// Process-wide variables of the older generation.
#pragma once

#include <pthread.h>

extern int fd0;         // ultrasonic serial line
extern int fd1;         // left motor controller, /dev/kebO0
extern int fd2;         // right motor controller, /dev/kebO1
extern int fd4;         // contact and wall sensor board
extern int mtask_flag;  // set to 1 when a timed rotation has ended
extern int theta_data;  // degrees turned so far by a timed rotation

extern pthread_attr_t attr_uss;
extern pthread_t uss_task;
extern pthread_attr_t attr_controller;
extern pthread_t controller_task;
