// Controller build of the ultrasonic module: no echo reads 99999, the endless
// sweep pauses 50 ms, the sweeps print what they store, and uss_get is
// offered to other modules.
#include "legacy/uss.h"

#include "common/legacy_common.h"
#include "sensing/uss_body.h"

std::atomic<int> uss[4];

namespace {

constexpr uss_body::UssBuild kBuild{99999, 50000, true};

}  // namespace

int uss_get(int channel) {
  return uss_body::request(channel, kBuild, fd0);
}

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
