// How late the world's own updates came after their due time (a busy
// machine delays its thread): kept by the world, written into the run's
// summary.
#pragma once

#include <cstdint>

namespace sim {

struct Lateness {
  int64_t updates = 0;
  double mean_us = 0;
  int64_t max_us = 0;
  int64_t p99_us = 0;     // 99th percentile
  int64_t over_10ms = 0;  // updates more than 10 ms late
};

}  // namespace sim
