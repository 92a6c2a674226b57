// robot-sim's live progress line (time, pose, contacts, photos), and when the
// program seems to wait for input, which that line then tells instead.
#pragma once

#include <optional>
#include <string>

#include "sim/runner/hints.h"
#include "sim/runner/runner.h"

namespace sim {

class SimRobot;
class OutputPump;
class WheelWatch;

class Progress {
 public:
  explicit Progress(const RunOptions& o) : o_(o) {}

  // `waiting`: the program's last line when it seems to wait for input.
  void show(double t, SimRobot& robot, const std::optional<std::string>& waiting);
  // After a hint the line rests (the program waits, the robot stands) until
  // the program says more or something is typed, so that what the person
  // types is not drawn over.
  void rest() {
    clear();
    resting_ = true;
  }
  void wake() { resting_ = false; }
  // Takes the line away before something else is printed on the terminal.
  void clear();
  void done();

 private:
  const RunOptions& o_;
  double last_ = -1;
  bool shown_ = false;
  bool resting_ = false;
  std::string drawn_;  // the wait notice on the terminal
  bool told_waiting_ = false;
};

// The program seems to wait for input when, before the wheels first turn,
// nothing has been typed and nothing told for a while, and a thread of it
// reads standard input (when that is known). Returns its last line then
// ("(none)" when it has said nothing).
std::optional<std::string> seems_to_wait(double t, const WheelWatch& wheels,
                                         const OutputPump& output, Reader next);

}  // namespace sim
