/*
 * Turns the robot in short steps until two ultrasonic channels report exactly the same range, or
 * gives up after a fixed number of pairs. The controllers are started first, run_rotate_set fixes
 * the base speeds once, and run_rotate then corrects them after each unequal pair.
 */
#include "legacy/run_face_correct.h"

#include <unistd.h>

#include <cstdio>

#include "common/legacy_common.h"
#include "legacy/motor.h"
#include "legacy/run.h"
#include "legacy/uss.h"

namespace {

constexpr int kLastRound = 21;
constexpr useconds_t kBetweenReadsUs = 30000;
constexpr useconds_t kAfterStepUs = 50000;

void stop_both() {
  motor_send_stop_packet(fd1);
  motor_send_stop_packet(fd2);
}

}  // namespace

int run_face_correct(int first_channel, int second_channel, int speed) {
  motor_send_start_packet(fd1);
  motor_send_start_packet(fd2);
  const RunSpeedRecord record{speed};
  run_rotate_set(&record);
  for (int round = 0;; ++round) {
    int r1 = uss_get(first_channel);
    usleep(kBetweenReadsUs);
    int r2 = uss_get(second_channel);
    usleep(kBetweenReadsUs);
    printf("uss1=%d   uss2=%d   diff_uss12=%d\n", r1, r2, r1 - r2);
    fflush(stdout);
    if (r1 == r2) {
      stop_both();
      return 0;
    }
    // Rounds count from 0, so the 22nd unequal pair ends here after 21 steps. Testing before the
    // step means no turn follows the last reading.
    if (round == kLastRound) {
      printf("face correction failed\n");
      fflush(stdout);
      // Left turning, the robot would go on turning at the last step's
      // speeds after giving up.
      stop_both();
      return -1;
    }
    run_rotate();
    usleep(kAfterStepUs);
  }
}
