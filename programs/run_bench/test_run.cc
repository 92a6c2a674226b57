// Drives one motion of the run module, chosen by a letter, for 29 steps
// 130 ms apart.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/legacy_common.h"
#include "legacy/motor.h"
#include "legacy/run.h"

namespace {

constexpr int kSteps = 29;
constexpr useconds_t kStepUs = 130000;

// An answer that is no number (or no answer at all) ends the bench before
// anything is opened.
int read_number(const char* prompt, const char* what) {
  printf("%s", prompt);
  fflush(stdout);
  int value = 0;
  // %d skips white space first, so the line end left by the answer before does no harm. Only the
  // number is consumed: 12abc gives 12 and leaves abc, which makes the next number fail.
  if (scanf("%d", &value) != 1) {
    fprintf(stderr, "\n[ERROR] %s must be a whole number\n", what);
    exit(-1);
  }
  return value;
}

}  // namespace

int main() {
  printf("mode select\ns:straight\tr:rotate\tc:circle\n\nmode:");
  fflush(stdout);
  char mode = 0;
  if (scanf("%c", &mode) != 1) {
    fprintf(stderr, "\n[ERROR] no mode was given\n");
    return -1;
  }
  printf("\n");

  RunSpeedRecord speed{};
  RunArcRecord arc{};
  if (mode == 's' || mode == 'r') {
    speed.speed = read_number("speed value = ", "speed value");
    printf("\n");
  } else if (mode == 'c') {
    arc.rot = read_number("angle[deg] = ", "angle");
    arc.set_time = read_number("time[msec] = ", "time");
    arc.radius = read_number("circle radious[mm] = ", "radius");
    arc.rot_dir = read_number("clockwise -> 0   unticlockwise -> 1 ? ", "direction");
    printf("\n");
  }

  printf("opening device...\n");
  fflush(stdout);
  fd1 = open("/dev/kebO0", O_RDWR);
  if (fd1 < 0) {
    fprintf(stderr, "fd1 open error\n");
    exit(-1);
  }
  // No start packet has gone out yet, so a failure here ends the bench with neither motor started
  // by it; the exit closes fd1.
  fd2 = open("/dev/kebO1", O_RDWR);
  if (fd2 < 0) {
    fprintf(stderr, "fd2 open error\n");
    exit(-1);
  }
  motor_send_start_packet(fd1);
  motor_send_start_packet(fd2);
  printf("starting...\n");
  fflush(stdout);

  // Stays null for a letter other than s, r or c: the motors are still opened and started, and the
  // loop only waits out its steps, 29 * 130 ms = 3.77 s, before they are stopped.
  void (*step)() = nullptr;
  if (mode == 's') {
    // The record is handed over once, before the loop; the step calls take no argument.
    run_straight_set(&speed);
    step = run_straight;
  } else if (mode == 'r') {
    run_rotate_set(&speed);
    step = run_rotate;
  } else if (mode == 'c') {
    run_circle_set(&arc);
    step = run_circle;
  }
  for (int i = 0; i < kSteps; ++i) {
    if (step) step();
    usleep(kStepUs);
  }

  motor_send_stop_packet(fd1);
  motor_send_stop_packet(fd2);
  printf("closing device...\n");
  close(fd1);
  close(fd2);
  printf("end\n");
  printf("Finish!!\n");
  return 0;
}
