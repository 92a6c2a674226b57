// The names a scenario gives the devices that can misbehave and the ways they
// do, each written once: read from [[fault]], written in the run's records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/rig/rig.h"

namespace sim {

const char* to_string(FaultDevice d);
const char* to_string(FaultKind k);

std::optional<FaultDevice> fault_device_named(const std::string& name);
std::optional<FaultKind> fault_kind_named(const std::string& name);
// Every device's name, in order ("i2c, ultrasonic, ...").
std::string fault_device_names();
// The ways `d` can misbehave, the first its default.
const std::vector<FaultKind>& fault_kinds_of(FaultDevice d);

}  // namespace sim
