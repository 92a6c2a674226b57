// The working passage check, delivered as passway_obj for programs that have
// the argument-less contact board read.
#include "behaviours/area_passway.h"

#include <cstdio>

#include "sensing/io_read.h"

int area_passway() {
  std::printf("Start Area_Passway\n");
  io_read();
  // This program names byte 10 the right contact and byte 8 the left one,
  // the reverse of the patrol's naming.
  if (touching(9)) std::printf("TS_CENTER detected\n");
  if (touching(10)) std::printf("TS_RIGHT detected\n");
  if (touching(8)) std::printf("TS_LEFT detected\n");
  std::fflush(stdout);
  return 0;
}
