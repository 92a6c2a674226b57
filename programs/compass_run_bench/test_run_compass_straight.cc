// Compass straight-run bench: starts the heading service, opens both wheel
// motors and, for every heading typed, drives one metre backwards holding it.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "heading/test_compass.h"
#include "motion/run_straight.h"
#include "motor/motor.h"

namespace {

const char kLeftMotor[] = "/dev/kebO1";
const char kRightMotor[] = "/dev/kebO0";

constexpr float kDistance = -1000;  // mm: backwards
constexpr float kSpeedLimit = 15;   // mm per 10 ms
constexpr float kTolerance = 20;    // mm

MotorHandle* motor_l;
MotorHandle* motor_r;

[[noreturn]] void invalid_input() {
  std::printf("[ERROR] invalid input value\n");
  std::fflush(stdout);
  std::exit(-1);
}

}  // namespace

int main() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setschedpolicy(&attr, SCHED_RR);
  sched_param param{};
  param.sched_priority = 20;
  pthread_attr_setschedparam(&attr, &param);

  std::printf("Compass thread create..\n");
  std::fflush(stdout);
  pthread_t compass_task;
  // Without the heading service `angle` stays 0 and the bench would wait
  // for it for ever.
  int rc = pthread_create(&compass_task, &attr, compass_thread, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "[ERROR] cannot create the compass thread : %s\n", std::strerror(rc));
    return -1;
  }

  std::printf("opening device ...\n");
  std::fflush(stdout);
  if (motor_open(kLeftMotor, &motor_l) < 0) {
    std::fprintf(stderr, "[ERROR] cannot open : %s : left motor\n", kLeftMotor);
    std::exit(-1);
  }
  std::printf("left motor : success\n");
  std::fflush(stdout);
  if (motor_open(kRightMotor, &motor_r) < 0) {
    std::fprintf(stderr, "[ERROR] cannot open : %s : right motor\n", kRightMotor);
    std::exit(-1);
  }
  std::printf("right motor : success\n");
  std::fflush(stdout);

  // The operator's line end; input that ends first leaves nothing to run.
  for (;;) {
    int c = std::getchar();
    if (c == '\n') break;
    if (c == EOF) invalid_input();
  }

  std::printf("motor start");
  std::fflush(stdout);
  while (angle.load(std::memory_order_relaxed) == 0) sleep(3);

  for (;;) {
    std::printf("\n");
    std::printf("starting ...\n");
    std::printf("angle = %6.2f[deg]\n\n", angle.load(std::memory_order_relaxed));
    std::printf("angle_ref[deg] ? \n");
    std::fflush(stdout);

    double heading;
    // "%lf" also converts "inf" and "nan", which no run can hold: an infinite
    // heading turns the controller's correction into NaN after one step and
    // the wheels stop for good short of the distance, so the loop below
    // would never end.
    if (std::scanf("%lf", &heading) != 1 || !std::isfinite(heading)) invalid_input();

    StraightRun* run = run_straight_init(motor_l, motor_r);
    if (run == nullptr) {
      std::fprintf(stderr, "[ERROR] cannot create the run : %s\n", std::strerror(errno));
      std::exit(-1);
    }
    float travelled = run_straight_to(kDistance, kSpeedLimit, heading, run);
    while (std::fabs(travelled - kDistance) > kTolerance) {
      motor_get_count(motor_l);
      motor_get_count(motor_r);
      motor_get_speed(motor_l);
      motor_get_speed(motor_r);
      travelled = run_straight_to(kDistance, kSpeedLimit, heading, run);
    }
    run_straight_finish(run);

    // The controllers' own counts restart at 0; the handles' counts carry on.
    motor_set_count(motor_l, motor_get_count(motor_l));
    motor_set_count(motor_r, motor_get_count(motor_r));
    std::printf("end");
    std::fflush(stdout);
  }
}
