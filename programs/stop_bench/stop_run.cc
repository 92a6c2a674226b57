// Starts both motors, sends them speed 0 once and stops them.
#include <unistd.h>

#include <cstdio>

#include "common/legacy_common.h"
#include "legacy/bench_devices.h"
#include "legacy/motor.h"

int main() {
  const int spl = 0;
  const int spr = 0;
  printf("spl=%d, spr=%d\n", spl, spr);
  bench_open_motors();
  motor_send_start_packet(fd1);
  motor_send_start_packet(fd2);
  motor_send_control_packet(fd1, spl, 50, 3);
  usleep(1000);
  motor_send_control_packet(fd2, spr, 50, 3);
  // Each motor gets start, speed 0 and stop in that order; the closing comes last because the stop
  // packets still need fd1 and fd2.
  motor_send_stop_packet(fd1);
  motor_send_stop_packet(fd2);
  bench_close_motors();
  return 0;
}
