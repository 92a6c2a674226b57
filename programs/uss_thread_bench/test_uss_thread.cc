// Runs the ultrasonic sweep thread over four sensors and shows the ranges it
// publishes twice a second.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/mission_common.h"
#include "sensing/uss.h"

int main() {
  pthread_attr_init(&attr_uss);
  pthread_attr_setschedpolicy(&attr_uss, SCHED_RR);
  struct sched_param param = {};
  param.sched_priority = 20;
  pthread_attr_setschedparam(&attr_uss, &param);

  std::printf("uss thread create..\n");
  std::fflush(stdout);
  int rc =
      pthread_create(&uss_task, &attr_uss, uss_read_thread, reinterpret_cast<void*>(intptr_t{4}));
  if (rc != 0) {
    std::fprintf(stderr, "[ERROR] cannot create the uss thread : %s\n", std::strerror(rc));
    return 255;  // status 1 is the heading service's
  }

  for (;;) {
    for (int i = 0; i < 4; ++i)
      std::printf("uss[%d] = %d\n", i + 1, uss[i].load(std::memory_order_relaxed));
    std::fflush(stdout);
    usleep(500000);
    std::printf("\n");
    std::fflush(stdout);
  }
}
