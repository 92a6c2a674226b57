// Test program: the course map, then robot_mission's start-up with scouting
// (and the chase) instead of the patrol. The map is loaded before any
// thread starts: a missing course.csv ends the program before anything is
// opened.
#include "behaviours/chase_try.h"
#include "navigation/coordinates.h"
#include "programs/robot_mission/mission_start.h"

int main() {
  mapping();
  return mission_start([]() -> int { scouting(); });
}
