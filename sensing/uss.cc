// Mission build of the ultrasonic module: no echo reads 9999, the sweeps
// print nothing, and the request is offered only as uss_read.
#include "sensing/uss.h"

#include "common/mission_common.h"
#include "sensing/uss_body.h"

namespace {

constexpr uss_body::UssBuild kBuild{9999, 70000, false};

int uss_get(int channel) {
  return uss_body::request(channel, kBuild, fd0);
}

}  // namespace

#include "sensing/uss_functions.inc"
