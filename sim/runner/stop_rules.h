// The stop rules: the program ended, Ctrl-C, the time limit, or the motors
// standing idle after they first moved (once the script is played out).
#pragma once

#include <optional>
#include <string>

#include "sim/runner/runner.h"

namespace sim {

class Sandbox;
class WheelWatch;

class StopRules {
 public:
  StopRules(const Scenario& s, const RunOptions& o) : s_(s), o_(o) {}

  // Why the run is over now, if it is.
  std::optional<std::string> check(double t, const WheelWatch& wheels, const Sandbox& box,
                                   bool script_done) const;

 private:
  const Scenario& s_;
  const RunOptions& o_;
};

}  // namespace sim
