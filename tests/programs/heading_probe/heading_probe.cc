// Test-only program: starts the heading service the way the programs do and
// prints every new value of `angle`, so the service can be run in the
// sandbox as the operator meets it.
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "heading/test_compass.h"

int main() {
  pthread_t service;
  if (pthread_create(&service, nullptr, compass_thread, nullptr) != 0) return 2;
  double last = 0.0;
  for (;;) {
    double a = angle.load(std::memory_order_relaxed);
    bool changed = std::isnan(a) != std::isnan(last) || (!std::isnan(a) && a != last);
    if (changed) {
      if (std::isnan(a))
        std::printf("angle nan\n");
      else
        std::printf("angle %.4f\n", a);
      std::fflush(stdout);
      last = a;
    }
    usleep(5000);
  }
}
