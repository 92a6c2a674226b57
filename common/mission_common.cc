/*
 * Defines the mission's shared variables; descriptors and motor handles start unopened.
 */
#include "common/mission_common.h"

int fd0 = -1;
int fd4 = -1;

pthread_attr_t attr_uss;
pthread_t uss_task;

MotorHandle* motor_l = nullptr;
MotorHandle* motor_r = nullptr;
