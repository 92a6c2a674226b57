// Test driver for the face correction: a program linking face_correct_obj
// (the module reads the sensor board on /dev/ttyS0 itself, so it runs in the
// sandbox). Turns at the speed given, squaring to sensors 1 and 2.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "common/legacy_common.h"
#include "legacy/run_face_correct.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  fd1 = open("/dev/kebO0", O_RDWR);
  fd2 = open("/dev/kebO1", O_RDWR);
  if (fd1 < 0 || fd2 < 0) return 3;
  int result = run_face_correct(1, 2, std::atoi(argv[1]));
  std::printf("result %d\n", result);
  return 0;
}
