// Asks the ultrasonic sensors 1 to 4 for a range in turn, one every 500 ms.
#include <unistd.h>

#include <cstdio>

#include "sensing/uss.h"

int main() {
  for (;;) {
    for (int channel = 1; channel <= 4; ++channel) {
      int r = uss_read(channel);
      usleep(500000);
      std::printf("uss[%d] = %d\n", channel, r);
      std::fflush(stdout);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}
