// Runs one program of the project in a scenario: a whole simulated robot on
// the scenario's course, the program in the device sandbox, the operator's
// script typed at the right moments, the faults switched on and off, until
// the run is over. robot-sim is this plus its command line; the end-to-end
// tests call it directly.
#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/report/report.h"
#include "sim/rig/robot_config.h"
#include "sim/runner/find_program.h"
#include "sim/scenario/scenario.h"

namespace sim {

// The simulated robot a scenario describes, wired for `program`.
SimRobotConfig robot_config(const Scenario& s, const Program& program);

// The scenario's program, or `instead` when not empty, looked up: the run's
// one choice and one look-up. Throws ProgramError (find_program.h).
Program resolve_program(const Scenario& scenario, const std::string& instead = "");

struct RunOptions {
  // The program, resolved before anything is made; unset: the scenario's,
  // resolved by run_scenario.
  std::optional<Program> program;
  bool interactive = false;  // what is typed on our standard input goes to the program,
                             // with a hint at each prompt it waits on
  bool play_script = true;   // the scenario's operator script is typed
  bool echo = false;         // the program's output is shown as it comes, line by line
  bool quiet_vision = false;  // ... but for the ball finder's per-picture lines
  std::vector<std::string> hide;  // ... and the lines these patterns (ECMAScript) find
  // The live progress line (time, pose, contacts, photos) goes here: redrawn
  // in place on a terminal, a plain line every 10 s elsewhere. Null: none.
  std::FILE* progress = nullptr;
  bool progress_is_terminal = false;
  // The program lives on the simulator's own clock (sim/clock/clock.h), paced
  // at `pace` times real time (0: as fast as it goes); false: the machine's.
  // A process's clock is simulated from its first simulated run on.
  bool simulated_clock = true;
  double pace = 0;
  // Set from outside (Ctrl-C) to end the run; the records are still made.
  const std::atomic<bool>* interrupt = nullptr;
  // Where the pictures the program took (all but the ball finder's) are
  // copied before its working directory goes: "" keeps none.
  std::string keep_photos_in;
};

// Throws std::runtime_error when the program cannot be found or started.
RunRecord run_scenario(const Scenario& scenario, const RunOptions& options = {});

}  // namespace sim
