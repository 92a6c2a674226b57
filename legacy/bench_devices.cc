/*
 * Opens the two motor controllers into the shared descriptors fd1 and fd2 for a bench, and closes
 * them again afterwards.
 */
#include "legacy/bench_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/legacy_common.h"

void bench_open_motors() {
  printf("opening device...\n");
  fd1 = open("/dev/kebO0", O_RDWR);
  if (fd1 < 0) {
    if (errno == ENOENT)
      printf("no such file\n");
    else if (errno == EACCES)
      printf("permission\n");
    else
      printf("other\n");
    fflush(stdout);
    fprintf(stderr, "fd1 open error\n");
    exit(-1);
  }
  fd2 = open("/dev/kebO1", O_RDWR);
  // The benches need both controllers, so failing on the second gives up the first and ends the
  // program.
  if (fd2 < 0) {
    fprintf(stderr, "fd2 open error\n");
    close(fd1);
    exit(-1);
  }
  printf("end\n");
  printf("starting...\n");
}

void bench_close_motors() {
  printf("end\n");
  printf("closing device...\n");
  close(fd1);
  close(fd2);
  printf("end\n");
  printf("Finish!!\n");
}
