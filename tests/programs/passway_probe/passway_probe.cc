// Test driver for passway_obj: a program with the argument-less contact
// board read that opens the board and runs the passage check three times.
#include <fcntl.h>

#include "behaviours/area_passway.h"
#include "common/mission_common.h"

int main() {
  fd4 = open("/dev/irs_ts_ws", O_RDONLY);
  if (fd4 < 0) return 3;
  for (int i = 0; i < 3; ++i) area_passway();
  return 0;
}
