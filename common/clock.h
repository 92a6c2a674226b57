// The monotonic clock the programs time their runs and waits on.
#pragma once

#include <time.h>

#include <cstdint>

// Static, so that a module taking its address (a clock a test replaces) keeps
// the copy to itself: an object module shows no outside symbol for it.
static inline int64_t monotonic_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

// Whole milliseconds of the same reading.
static inline int64_t monotonic_ms() {
  return monotonic_us() / 1000;
}
