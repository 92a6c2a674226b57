// Whether the robot has driven yet and how long its wheels have stood still:
// what the stop rules and the wait for input both judge by.
#pragma once

namespace sim {

class SimRobot;

class WheelWatch {
 public:
  // Looks at both wheels at `t` seconds; once a loop.
  void update(double t, SimRobot& robot);
  // A wheel has turned faster than standing still since the start.
  bool moved() const { return moved_; }
  // Since when both wheels stand idle after they first moved; -1 otherwise.
  double idle_since() const { return idle_since_; }

 private:
  bool moved_ = false;
  double idle_since_ = -1;
};

}  // namespace sim
