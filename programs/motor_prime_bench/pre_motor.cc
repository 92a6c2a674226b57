// Primes both controllers: speed 0 to each, four times over about 0.4 s.
#include <unistd.h>

#include "common/legacy_common.h"
#include "legacy/bench_devices.h"
#include "legacy/motor.h"

int main() {
  bench_open_motors();
  motor_send_start_packet(fd1);
  motor_send_start_packet(fd2);
  for (int round = 0; round < 4; ++round) {
    motor_send_control_packet(fd1, 0, 50, 3);
    usleep(50000);
    motor_send_control_packet(fd2, 0, 50, 3);
    usleep(50000);
  }
  motor_send_stop_packet(fd1);
  motor_send_stop_packet(fd2);
  bench_close_motors();
  return 0;
}
