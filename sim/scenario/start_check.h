// The start checks: where the robot's body can stand at the start.
#pragma once

#include <string>

#include "sim/scenario/scenario.h"

namespace sim {

// Throws ScenarioError naming the key 'start' (after `file`, "scenario
// s.toml") when the body could never stand at the scenario's start.
void check_start(const Scenario& s, const std::string& file);

}  // namespace sim
