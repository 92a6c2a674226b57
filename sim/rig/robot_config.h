// What a simulated robot is made of (SimRobot, robot.h): its course, start,
// wiring and the settings of its models, each with the simulator's own
// default, which a scenario's unset keys take too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/rig/rig.h"
#include "sim/world/bumpers.h"
#include "sim/world/camera_view.h"
#include "sim/world/compass_model.h"
#include "sim/world/course.h"
#include "sim/world/rangers.h"
#include "sim/world/world.h"

namespace sim {

struct SimRobotConfig {
  std::string course_csv;  // course.csv as the programs read it (empty: no walls)
  // Where the robot stands when the run starts. The robot first faces course
  // heading 0 at this spot until the heading service has taken its zero
  // (the end of calibration and the reading after it), then the operator
  // puts it down here. A program that waits for a heading other than 0
  // waits for ever if this heading is exactly 0 and the compass has no
  // noise: the operator never puts it down that exactly.
  Pose start{.x = 2250, .y = 250, .heading = 0.5};
  // false: stand at `start` from the first moment (a program without the
  // heading service never ends a calibration).
  bool calibrate_facing_zero = true;
  // The ball, and where it runs (rig.h), skipping a place as near the body
  // as its flee distance.
  std::optional<Thief> ball;
  // target_color.txt holds this and a line end (the programs read its first
  // letter).
  std::string target_colour = "r";
  Wiring wiring = Wiring::Mission;
  int64_t reply_latency_us = World::kReplyLatencyUs;  // both controllers
  double wheel_slip = 0;                              // World::set_slip
  uint64_t seed = 1;
  BodyShape body;
  Bumpers::Settings bumpers;
  Rangers::Settings rangers;
  CompassModel::Settings compass;
  bool camera = true;  // false: the capture command finds no camera
  CameraSettings camera_settings;
};

// The settings a robot has unless told otherwise.
inline const SimRobotConfig& default_robot() {
  static const SimRobotConfig defaults;
  return defaults;
}

}  // namespace sim
