// Test program: robot_mission's start-up, then the course map and the
// waypoint route instead of the patrol.
#include "behaviours/controller.h"
#include "navigation/coordinates.h"
#include "programs/robot_mission/mission_start.h"

int main() {
  return mission_start([] {
    mapping();
    return controller();
  });
}
