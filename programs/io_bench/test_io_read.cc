// Shows the contact and wall sensor board's snapshot once a second.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/mission_common.h"
#include "sensing/io_read.h"

int main() {
  // Not tested: without the board every snapshot shows the initial bytes.
  fd4 = open("/dev/irs_ts_ws", O_RDONLY);
  for (;;) {
    io_read();
    for (int i = 0; i < 8; ++i) std::printf("WS[%d] = %c\n", i + 1, io_data[i]);
    for (int i = 0; i < 4; ++i) std::printf("TS[%d] = %c\n", i + 1, io_data[8 + i]);
    std::printf("\n");
    std::fflush(stdout);
    sleep(1);
  }
}
