// What the scenario reader lets pass but a program cannot get past: robot-sim
// runs such a scenario all the same and warns on its standard error.
#pragma once

#include <string>
#include <vector>

#include "sim/runner/find_program.h"
#include "sim/scenario/scenario.h"

namespace sim {

// Each warning names the key: a start heading that the compass reads as
// exactly 0 for ever, for a program that waits for another.
std::vector<std::string> start_warnings(const Scenario& s, const Program& program);

}  // namespace sim
