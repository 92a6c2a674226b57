// What the clock probes share: reading a clock in nanoseconds and printing
// one line per measurement as it is made (line-buffered: a probe that dies
// has printed every line before its end).
#pragma once

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

namespace probe {

inline int64_t ns_of(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

inline int64_t now_ns(clockid_t clock = CLOCK_MONOTONIC) {
  timespec t{};
  clock_gettime(clock, &t);
  return ns_of(t);
}

inline timespec ts_of(int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  t.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return t;
}

// A calendar time as 2027-01-01T00:00:03.500000000Z.
inline void print_calendar(const char* what, int64_t ns) {
  time_t s = static_cast<time_t>(ns / 1000000000LL);
  tm parts{};
  gmtime_r(&s, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  printf("%s: %s.%09" PRId64 "Z\n", what, text, static_cast<int64_t>(ns % 1000000000LL));
}

inline void start() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
}

}  // namespace probe
