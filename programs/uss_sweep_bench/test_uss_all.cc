// Sweeps the four ultrasonic sensors once, shows the ranges, twice a second.
#include <unistd.h>

#include <cstdio>

#include "sensing/uss.h"

int main() {
  for (;;) {
    uss_read_all(4);
    for (int i = 0; i < 4; ++i)
      std::printf("uss[%d] = %d\n", i + 1, uss[i].load(std::memory_order_relaxed));
    std::fflush(stdout);
    usleep(500000);
    std::printf("\n");
    std::fflush(stdout);
  }
}
