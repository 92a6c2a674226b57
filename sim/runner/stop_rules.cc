/*
 * Tests the reasons to end a run in a fixed order and returns the first that holds, so a program
 * that ends right at the time limit is reported as ended.
 */
#include "sim/runner/stop_rules.h"

#include <cstdio>

#include "sim/runner/wheel_watch.h"
#include "sim/sandbox/sandbox.h"

namespace sim {

std::optional<std::string> StopRules::check(double t, const WheelWatch& wheels, const Sandbox& box,
                                            bool script_done) const {
  char why[80];
  if (!box.running()) return "the program ended";
  if (o_.interrupt && o_.interrupt->load()) return "interrupted";
  if (t >= s_.time_limit) {
    std::snprintf(why, sizeof why, "time limit of %.0f s reached", s_.time_limit);
    return why;
  }
  double idle_since = wheels.idle_since();
  // With idle_since 12 and idle_stop 5 the run ends from t = 17, or later when the script still
  // has steps.
  if (idle_since >= 0 && t - idle_since >= s_.idle_stop && script_done) {
    std::snprintf(why, sizeof why, "motors idle for %.0f s after driving", s_.idle_stop);
    return why;
  }
  return std::nullopt;
}

}  // namespace sim
