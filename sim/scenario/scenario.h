// A scenario: everything one simulated run needs besides the program's own
// code. Read from a TOML file (see sim/scenarios/README.md for the keys),
// checked, and handed on as typed settings.
//
//   sim::Scenario s = sim::load_scenario("sim/scenarios/patrol.toml");
//
// A file that cannot be read, is not TOML, or has a missing, unknown or
// mistyped key throws ScenarioError naming the file and the key; so does a
// start where the robot's body overlaps a wall or the ball or reaches off
// the course.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/rig/rig.h"
#include "sim/rig/robot_config.h"
#include "sim/scenario/fault_names.h"
#include "sim/scenario/table_error.h"
#include "sim/world/geometry.h"

namespace sim {

// "scenario <file>: ..." (a key's error names the key too).
using ScenarioError = TableError;

// A moment of the run: `at` seconds after the program started, or after
// `after` first appeared on its output (counted from the previous match of
// the same list, so a script can wait for the same text twice).
struct ScenarioMoment {
  std::string after;
  double at = 0;
};

// The operator types `text` at the moment.
struct OperatorStep {
  ScenarioMoment when;
  std::string text;
};

// A device misbehaving from `from` until `to` seconds after the same anchor
// as `from`, or until the text `until` appears on the program's output after
// the fault began, whichever comes first (0 or "": not that way).
struct ScenarioFault {
  FaultDevice device = FaultDevice::I2cBoard;
  FaultKind kind = FaultKind::Unplugged;
  ScenarioMoment from;
  double to = 0;
  std::string until;
};

struct PlannedPhoto {
  int number = 0;
  double x = 0;
  double y = 0;
};

struct Scenario {
  std::string name;  // the file's stem unless given
  std::string path;  // the file it came from
  std::string description;
  std::string program = "robot_mission";
  // Which controller drives which wheel (key `wheels`, "mission" or
  // "legacy"); unset: as the build wires the program (find_program).
  std::optional<Wiring> wheels;

  // Unset, the keys below take the simulated robot's own settings.
  std::string course_csv;   // the text of course.csv
  std::string course_file;  // where it came from ("" when inline)
  Pose start = default_robot().start;
  std::string target_colour = default_robot().target_colour;  // written to target_color.txt
  std::optional<Thief> ball;

  // Motor controllers' reply latency.
  double latency_ms = static_cast<double>(default_robot().reply_latency_us) / 1000;
  // Each wheel's travel scaled by 1 + e, e of this deviation.
  double wheel_slip = default_robot().wheel_slip;
  double compass_noise_deg = default_robot().compass.noise_deg;  // deviation of the reading
  uint64_t seed = default_robot().seed;                          // of all the noise

  std::vector<OperatorStep> operator_script;
  std::vector<ScenarioFault> faults;

  double time_limit = 240;  // seconds from the program's start
  // The run is over once the motors have stood idle this long after they
  // first moved (a program that never ends by itself, like the patrol).
  double idle_stop = 5;

  std::vector<Point> planned;  // the route's planned positions, in order
  std::optional<double> planned_end_heading;
  std::vector<PlannedPhoto> planned_photos;
  // The route is completed when every planned point was passed within this
  // and every planned photo taken.
  double plan_tolerance_mm = 450;
  // More contacts than this fail the route too (unset: contacts do not count).
  std::optional<int> plan_max_contacts;

  // What the loader lets pass but a person should know: each line of the
  // course that is skipped or read only in part, naming the file and line.
  std::vector<std::string> warnings;
};

// `sets` are "key=value" (robot-sim --set): the dotted key's value over the
// file's, read as the key's type asks.
Scenario load_scenario(const std::string& path, const std::vector<std::string>& sets = {});
// The same from text; `path` names it in errors and anchors relative files.
Scenario parse_scenario(const std::string& text, const std::string& path,
                        const std::vector<std::string>& sets = {});

}  // namespace sim
