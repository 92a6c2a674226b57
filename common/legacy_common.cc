/*
 * Defines the older programs' shared variables; descriptors start at -1, meaning not open.
 */
#include "common/legacy_common.h"

int fd0 = -1;
int fd1 = -1;
int fd2 = -1;
int fd4 = -1;
int mtask_flag = 0;
int theta_data = 0;

pthread_attr_t attr_uss;
pthread_t uss_task;
pthread_attr_t attr_controller;
pthread_t controller_task;
