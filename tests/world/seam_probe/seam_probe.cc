// Test-only program: starts the heading service as the programs do, opens
// the wheels (left /dev/kebO1, right /dev/kebO0), waits for a heading, then
// runs one closed-loop motion as the patrol does and prints how it ended:
//
//   seam_probe rotate TARGET SECONDS          turn until within 1 degree
//   seam_probe straight MM HEADING SECONDS    drive until within 10 mm
//
// "end A" when the motion met its tolerance, "timeout A" when it had not
// after SECONDS; A is `angle` then. Status 0, or 2 on a wrong call or a
// motor that does not open.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "heading/test_compass.h"
#include "motion/run_rotate.h"
#include "motion/run_straight.h"
#include "motor/motor.h"

namespace {

double number(const char* s) {
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || *end != '\0') {
    std::fprintf(stderr, "seam_probe: not a number: %s\n", s);
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  bool rotate = argc == 4 && std::strcmp(argv[1], "rotate") == 0;
  bool straight = argc == 5 && std::strcmp(argv[1], "straight") == 0;
  if (!rotate && !straight) {
    std::fprintf(stderr, "usage: seam_probe rotate TARGET SECONDS | straight MM HEADING SECONDS\n");
    return 2;
  }
  double seconds = number(argv[argc - 1]);
  pthread_t service;
  if (pthread_create(&service, nullptr, compass_thread, nullptr) != 0) return 2;
  MotorHandle* left = nullptr;
  MotorHandle* right = nullptr;
  if (motor_open("/dev/kebO1", &left) != 0 || motor_open("/dev/kebO0", &right) != 0) return 2;
  while (angle.load(std::memory_order_relaxed) == 0.0) usleep(5000);

  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool done = false;
  if (rotate) {
    float target = static_cast<float>(number(argv[2]));
    RotateRun* run = run_rotate_init(left, right);
    while (!done && std::chrono::steady_clock::now() < until)
      done = std::fabs(target - run_rotate_to(target, 15, run)) <= 1;
    run_rotate_finish(run);
  } else {
    float mm = static_cast<float>(number(argv[2]));
    double heading = number(argv[3]);
    StraightRun* run = run_straight_init(left, right);
    while (!done && std::chrono::steady_clock::now() < until)
      done = std::fabs(mm - run_straight_to(mm, 15, heading, run)) <= 10;
    run_straight_finish(run);
  }
  std::printf("%s %.2f\n", done ? "end" : "timeout", angle.load(std::memory_order_relaxed));
  std::fflush(stdout);
  std::_Exit(0);  // the heading service never ends
}
