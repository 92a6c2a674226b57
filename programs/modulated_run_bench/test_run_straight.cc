// Drives a straight run of the modulated run module at a typed speed for 49
// steps 130 ms apart.
#include <unistd.h>

#include <cstdio>

#include "common/legacy_common.h"
#include "legacy/bench_devices.h"
#include "legacy/motor.h"
#include "legacy/run.h"

namespace {

constexpr int kSteps = 49;
constexpr useconds_t kStepUs = 130000;

}  // namespace

int main() {
  printf("motor speed = ");
  fflush(stdout);
  RunSpeedRecord record{};
  if (scanf("%d", &record.speed) != 1) {
    fprintf(stderr, "\n[ERROR] motor speed must be a whole number\n");
    return -1;
  }
  printf("\n");
  printf("spd=%d\n", record.speed);

  bench_open_motors();
  motor_send_start_packet(fd1);
  motor_send_start_packet(fd2);

  run_straight_set(&record);
  for (int i = 0; i < kSteps; ++i) {
    run_straight();
    usleep(kStepUs);
  }

  motor_send_stop_packet(fd1);
  motor_send_stop_packet(fd2);
  bench_close_motors();
  return 0;
}
