// Controller build of the ultrasonic module: no echo reads 99999, the endless
// sweep pauses 50 ms, the sweeps print what they store, and uss_get is
// offered to other modules.
#include "legacy/uss.h"

#include "common/legacy_common.h"
#include "sensing/uss_body.h"

namespace {

constexpr uss_body::UssBuild kBuild{99999, 50000, true};

}  // namespace

int uss_get(int channel) {
  return uss_body::request(channel, kBuild, fd0);
}

#include "sensing/uss_functions.inc"
