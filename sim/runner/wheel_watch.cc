#include "sim/runner/wheel_watch.h"

#include <cmath>

#include "sim/rig/robot.h"

namespace sim {

namespace {

// A wheel turning slower than this (counts per 100 ms) stands still.
constexpr double kIdleSpeed = 0.05;
constexpr double kMovingSpeed = 1.0;

}  // namespace

void WheelWatch::update(double t, SimRobot& robot) {
  WheelModel l = robot.left().wheel(), r = robot.right().wheel();
  if (std::fabs(l.speed) > kMovingSpeed || std::fabs(r.speed) > kMovingSpeed) moved_ = true;
  bool idle = std::fabs(l.speed) < kIdleSpeed && std::fabs(r.speed) < kIdleSpeed;
  if (!moved_ || !idle)
    idle_since_ = -1;
  else if (idle_since_ < 0)
    idle_since_ = t;
}

}  // namespace sim
