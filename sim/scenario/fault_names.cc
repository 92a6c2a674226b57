/*
 * Two constant tables hold the spelling of each fault device and kind, and the lookups in both
 * directions are linear searches of them. Rows order the listing of device names, and a device's
 * first kind serves as its default.
 */
#include "sim/scenario/fault_names.h"

namespace sim {

namespace {

// Must stay above kDevices: that table copies this vector while it is being initialized, and
// globals of one source file are initialized in order of definition.
const std::vector<FaultKind> kBoardKinds = {FaultKind::Unplugged, FaultKind::Silent};

const struct {
  const char* name;
  FaultDevice device;
  std::vector<FaultKind> kinds;
} kDevices[] = {
    {"i2c", FaultDevice::I2cBoard, kBoardKinds},
    {"ultrasonic", FaultDevice::UltrasonicBoard, kBoardKinds},
    {"contact", FaultDevice::ContactBoard, kBoardKinds},
    {"left_motor", FaultDevice::LeftMotor, kBoardKinds},
    {"right_motor", FaultDevice::RightMotor, kBoardKinds},
    {"camera", FaultDevice::Camera, {FaultKind::Failing, FaultKind::Hanging}},
    {"disk", FaultDevice::Disk, {FaultKind::Full}},
};

const struct {
  const char* name;
  FaultKind kind;
} kKinds[] = {
    {"unplugged", FaultKind::Unplugged}, {"silent", FaultKind::Silent},
    {"failing", FaultKind::Failing},     {"hanging", FaultKind::Hanging},
    {"full", FaultKind::Full},
};

}  // namespace

const char* to_string(FaultDevice d) {
  for (const auto& e : kDevices)
    if (e.device == d) return e.name;
  return "?";
}

const char* to_string(FaultKind k) {
  for (const auto& e : kKinds)
    if (e.kind == k) return e.name;
  return "?";
}

// The match is exact and case-sensitive, so "Camera" gives nullopt, which the caller turns into an
// error.
std::optional<FaultDevice> fault_device_named(const std::string& name) {
  for (const auto& e : kDevices)
    if (name == e.name) return e.device;
  return std::nullopt;
}

std::optional<FaultKind> fault_kind_named(const std::string& name) {
  for (const auto& e : kKinds)
    if (name == e.name) return e.kind;
  return std::nullopt;
}

std::string fault_device_names() {
  std::string out;
  // The std::string matters: two plain char pointers cannot be joined with +.
  for (const auto& e : kDevices) out += (out.empty() ? "" : ", ") + std::string(e.name);
  return out;
}

const std::vector<FaultKind>& fault_kinds_of(FaultDevice d) {
  for (const auto& e : kDevices)
    if (e.device == d) return e.kinds;
  // Not empty, so a caller may take front() unchecked.
  return kBoardKinds;
}

}  // namespace sim
