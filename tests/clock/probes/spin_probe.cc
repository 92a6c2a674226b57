// One thread spins for ever without a call; the main thread goes on,
// printing a line each simulated second.
#include <pthread.h>
#include <unistd.h>

#include "tests/clock/probes/probe.h"

namespace {

void* spin(void*) {
  volatile unsigned n = 0;
  for (;;) n = n + 1;
  return nullptr;
}

}  // namespace

int main() {
  probe::start();
  pthread_t spinner;
  if (pthread_create(&spinner, nullptr, spin, nullptr) != 0) return 2;
  pthread_setname_np(spinner, "spinner");
  for (int second = 1;; ++second) {
    sleep(1);
    printf("second %d at %" PRId64 " ns\n", second, probe::now_ns());
  }
}
