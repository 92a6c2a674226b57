// Process-wide variables of the mission generation.
#pragma once

#include <pthread.h>

extern int fd0;  // ultrasonic serial line
extern int fd4;  // contact and wall sensor board

extern pthread_attr_t attr_uss;
extern pthread_t uss_task;
