/*
 * Fills the shared io_data from the board, so that touching can look at a snapshot without reading
 * the device.
 */
#include "sensing/io_read.h"

#include <unistd.h>

#include "common/mission_common.h"

char io_data[12];

void io_read() {
  [[maybe_unused]] ssize_t n = read(fd4, io_data, sizeof io_data);
}
