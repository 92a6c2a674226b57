// Mission build of the ultrasonic module: no echo reads 9999, the sweeps
// print nothing, and the request is offered only as uss_read.
#include "sensing/uss.h"

#include "common/mission_common.h"
#include "sensing/uss_body.h"

std::atomic<int> uss[4];

namespace {

constexpr uss_body::UssBuild kBuild{9999, 70000, false};

int uss_get(int channel) {
  return uss_body::request(channel, kBuild, fd0);
}

}  // namespace

int uss_read(int channel) {
  return uss_get(channel);
}

void* uss_read_thread(void* count) {
  uss_body::sweep_forever(uss_body::count_of(count), kBuild, uss, uss_get);
}

void uss_read_all(int count) {
  uss_body::sweep_once(count, kBuild, uss, uss_get);
}

void* uss_read_all(void* count) {
  uss_read_all(uss_body::count_of(count));
  return nullptr;
}
