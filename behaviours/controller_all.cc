/*
 * Starts both motors once, then loops over the contact check, sleeping 1 ms after each pass.
 */
#include "behaviours/controller_all.h"

#include <unistd.h>

#include "behaviours/area_passway.h"
#include "common/legacy_common.h"
#include "legacy/motor.h"

void* controller(void*) {
  motor_send_start_packet(fd1);
  motor_send_start_packet(fd2);
  for (;;) {
    area_passway();
    usleep(1000);
  }
}
