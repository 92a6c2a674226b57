// robot_mission: the timed course game. Starts the workers, waits for the
// operator and the compass, and runs the patrol.
#include "behaviours/junkai.h"
#include "programs/robot_mission/mission_start.h"

int main() {
  return mission_start(junkai);
}
