// How late the world's own updates came after their due time (a busy
// machine delays its thread): kept by the world, written into the run's
// summary.
#pragma once

#include "sim/devices/delays.h"

namespace sim {

using Lateness = Delays;  // count: the updates

}  // namespace sim
