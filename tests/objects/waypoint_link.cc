// waypoint_obj in a program of its own: a leg that only turns, already
// facing its heading, so it returns without a request to the motors.
#include <cstdio>

#include "behaviours/run_absolute.h"

int main() {
  run_absolute(2, 0, 0);
  printf("run_absolute returned\n");
  return 0;
}
