// The motion controllers against the simulated robot: the shared emulated
// robot, its heading published from the body as the heading service does.
#pragma once

#include "tests/support/robot.h"

namespace motion_test {

using test_support::HeadingPublisher;
using EmulatedRobot = test_support::Robot;

}  // namespace motion_test
