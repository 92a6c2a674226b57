// How long a driving program may leave its wheels without a request before
// the run counts as held off the processor: in 50 ms the body rolls some
// 20 mm or turns a few degrees unattended, and a run held off longer shows
// the machine's load rather than the program's control.
#pragma once

#include <cstdint>

namespace sim {

constexpr int64_t kHeldOffUs = 50000;
constexpr double kHeldOffMs = kHeldOffUs / 1000.0;

}  // namespace sim
