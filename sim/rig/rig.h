// The rig's words, shared by the scenario that chooses them and SimRobot
// (robot.h) that carries them out: which controller drives which wheel, and which
// device can be made to misbehave, how.
#pragma once

#include <vector>

#include "sim/world/geometry.h"

namespace sim {

// Which controller drives which wheel. The mission generation opens its
// left wheel on /dev/kebO1 and its right on /dev/kebO0; the older one opens
// /dev/kebO0 as its left wheel.
enum class Wiring { Mission, Legacy };

enum class FaultDevice {
  I2cBoard,
  UltrasonicBoard,
  ContactBoard,
  LeftMotor,
  RightMotor,
  Camera,
  Disk,  // where the capture command writes its pictures
};
enum class FaultKind {
  Unplugged,  // the device file vanishes and the line goes dead
  Silent,     // the device stays but answers nothing
  Failing,    // the camera command fails
  Hanging,    // the camera command returns only once the fault is over
  Full,       // the disk: the capture command's picture file stays empty
};

// The thief: the ball, and where it runs. Once the robot's reference point
// comes within `flee_mm` of the ball's centre, the ball moves to the next of
// the hideouts, after the last back to where it lay first, and round again
// (0 or no hideouts: it never moves).
struct Thief : Ball {
  Thief() = default;
  Thief(const Ball& ball) : Ball(ball) {}  // a ball that stays put
  double flee_mm = 0;
  std::vector<Point> hideouts;
};

}  // namespace sim
