/*
 * Reads a twelve-character snapshot from the given descriptor into a shared buffer and prints it.
 */
#include "legacy/io_read.h"

#include <unistd.h>

#include <cstdio>

char io_data[12];

void io_read(int fd) {
  [[maybe_unused]] ssize_t n = read(fd, io_data, sizeof io_data);
  for (int i = 0; i < 12; ++i) std::printf(" I/O[%d] = %c\n", i + 1, io_data[i]);
  std::fflush(stdout);
}
