// Older build of the ultrasonic module: as the mission build, but no echo
// reads 99999. Programs that link it get it in place of their generation's
// build (see legacy/CMakeLists.txt).
#include "common/legacy_common.h"
#include "sensing/uss.h"
#include "sensing/uss_body.h"

namespace {

constexpr uss_body::UssBuild kBuild{99999, 70000, false};

int uss_get(int channel) {
  return uss_body::request(channel, kBuild, fd0);
}

}  // namespace

#include "sensing/uss_functions.inc"
