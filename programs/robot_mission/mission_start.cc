/*
 * Starts the sensor workers first, so that they run while the motors and the board are opened,
 * then holds the main thread at two line ends from the operator with a wait for a heading between
 * them. Only after that does the position thread start and the behaviour run. The motor handles
 * and fd4 are shared variables that must be filled before the behaviour is called. A motor that
 * cannot be opened, or input that ends early, ends the process from inside a helper.
 */
#include "programs/robot_mission/mission_start.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/mission_common.h"
#include "common/process_end.h"
#include "common/round_robin.h"
#include "heading/test_compass.h"
#include "motor/motor.h"
#include "navigation/coordinates_thread.h"
#include "sensing/uss.h"
#include "vision/ball_find_thread.h"

namespace {

const char kLeftMotor[] = "/dev/kebO1";
const char kRightMotor[] = "/dev/kebO0";
const char kContactBoard[] = "/dev/irs_ts_ws";
// Travels as an integer inside the thread argument; with 2 the sweep fills uss[0] and uss[1] and
// leaves uss[2] and uss[3] at 0.
constexpr intptr_t kUssSensors = 2;
constexpr int kPriority = 20;
constexpr unsigned kHeadingLookSeconds = 3;

void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void open_motor(const char* path, MotorHandle** handle, const char* which) {
  if (motor_open(path, handle) < 0) {
    std::fprintf(stderr, "[ERROR] cannot open : %s : %s motor\n", path, which);
    end_process(-1);
  }
  std::printf("%s motor : success\n", which);
  std::fflush(stdout);
}

// The operator's line end. Input that ends first can never give one: the
// robot is not started (the motors stay stopped as they were opened).
void wait_for_operator() {
  for (;;) {
    int c = std::getchar();
    if (c == '\n') return;
    if (c == EOF) {
      std::fflush(stdout);
      std::fprintf(stderr, "[ERROR] end of input while waiting for the operator : not started\n");
      end_process(1);
    }
  }
}

}  // namespace

int mission_start(int (*behaviour)()) {
  say("USS thread create..\n");
  round_robin_attributes(&attr_uss, kPriority);
  pthread_create(&uss_task, &attr_uss, uss_read_thread, reinterpret_cast<void*>(kUssSensors));

  say("Compass thread create..\n");
  pthread_attr_t attr_compass;
  pthread_t compass_task;
  round_robin_attributes(&attr_compass, kPriority);
  pthread_create(&compass_task, &attr_compass, compass_thread, nullptr);

  say("Ball find thread create..\n");
  pthread_attr_t attr_ball;
  pthread_t ball_task;
  round_robin_attributes(&attr_ball, kPriority);
  pthread_create(&ball_task, &attr_ball, ball_find_thread, nullptr);

  say("opening device ...\n");
  open_motor(kLeftMotor, &motor_l, "left");
  open_motor(kRightMotor, &motor_r, "right");
  // A board that cannot be opened does not stop the start: fd4 is then -1, reads from it fail and
  // io_data keeps its bytes.
  fd4 = open(kContactBoard, O_RDONLY);

  wait_for_operator();
  // A heading other than exactly 0.0 ends the wait; one that is already there ends it without a
  // sleep.
  say("waiting");
  while (angle.load(std::memory_order_relaxed) == 0.0) sleep(kHeadingLookSeconds);
  say("OK!!");
  // A line end typed during the wait is still in the input and counts here at once.
  wait_for_operator();

  say("Coordinates thread create..\n");
  pthread_attr_t attr_coordinates;
  pthread_t coordinates_task;
  round_robin_attributes(&attr_coordinates, kPriority);
  pthread_create(&coordinates_task, &attr_coordinates, coordinates_thread, nullptr);

  behaviour();

  // The sweep over two channels is never refused, so this join returns only once the thread is
  // cancelled.
  pthread_join(uss_task, nullptr);
  pthread_join(compass_task, nullptr);
  pthread_join(coordinates_task, nullptr);
  pthread_join(ball_task, nullptr);
  return 0;
}
