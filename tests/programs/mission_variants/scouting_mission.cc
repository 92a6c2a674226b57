// Test program: robot_mission's start-up, then the course map and scouting
// (with the chase) instead of the patrol.
#include "behaviours/chase_try.h"
#include "navigation/coordinates.h"
#include "programs/robot_mission/mission_start.h"

int main() {
  return mission_start([]() -> int {
    mapping();
    scouting();
  });
}
