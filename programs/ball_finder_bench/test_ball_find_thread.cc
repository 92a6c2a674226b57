// Runs the ball finder thread alone.
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstring>

#include "vision/ball_find_thread.h"

int main() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setschedpolicy(&attr, SCHED_RR);
  struct sched_param param = {};
  param.sched_priority = 20;
  pthread_attr_setschedparam(&attr, &param);

  std::printf("Ball find thread create..\n");
  std::fflush(stdout);
  pthread_t task;
  int rc = pthread_create(&task, &attr, ball_find_thread, nullptr);
  // pthread_create returns its error number instead of setting errno, so the message is built from
  // rc.
  if (rc != 0) {
    std::fprintf(stderr, "[ERROR] cannot create the ball find thread : %s\n", std::strerror(rc));
    return 255;  // status 1 is the heading service's
  }
  // Returning from main would end the process and the finder with it, so main blocks here while
  // the thread runs.
  pthread_join(task, nullptr);
  return 0;
}
