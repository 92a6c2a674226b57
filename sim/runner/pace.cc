/*
 * Judges the pauses between wheel requests. ProcessorWait stores a running count of waiting time;
 * pace_of takes its growth over a pause, adds the gaps in the world's path, and keeps the longest
 * pause and the longest one this sum explains. Samples must come in time order, because waited
 * stops at the first one late enough.
 */
#include "sim/runner/pace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "sim/world/world.h"

namespace sim {

bool ProcessorWait::sample(double t) {
  std::FILE* f = std::fopen("/proc/pressure/cpu", "r");
  if (!f) return false;
  // some avg10=0.00 avg60=0.00 avg300=0.00 total=123456
  uint64_t total_us = 0;
  bool ok = std::fscanf(f, "some avg10=%*f avg60=%*f avg300=%*f total=%" SCNu64, &total_us) == 1;
  std::fclose(f);
  if (ok) add(t, static_cast<double>(total_us) / 1e6);
  return ok;
}

void ProcessorWait::add(double t, double waited_s) {
  samples_.emplace_back(t, waited_s);
}

double ProcessorWait::waited(double from, double to) const {
  if (samples_.empty()) return 0;
  double a = samples_.front().second, b = samples_.back().second;
  // With samples at 1.00, 1.02 and 1.04 s, a pause from 1.01 to 1.03 s is measured from 1.00 to
  // 1.04 s.
  for (const auto& [t, total] : samples_) {
    if (t <= from) a = total;
    if (t >= to) {
      b = total;
      break;
    }
  }
  return b - a;
}

namespace {

// Seconds in [from, to] the world's path went without a sample beyond its
// spacing and an update's lateness.
double world_stood(const std::vector<PathPoint>& path, double from, double to) {
  constexpr double kSpacing = World::kTraceUs / 1e6 + 0.002;
  double stood = 0;
  for (size_t i = 1; i < path.size(); ++i) {
    // A gap that only partly overlaps the pause still counts in full.
    if (path[i].t < from || path[i - 1].t > to) continue;
    stood += std::max(0.0, path[i].t - path[i - 1].t - kSpacing);
  }
  return stood;
}

}  // namespace

RunRecord::Pace pace_of(const std::vector<Pause>& pauses, const ProcessorWait& waits,
                        const std::vector<PathPoint>& path) {
  RunRecord::Pace pace;
  for (const auto& p : pauses) {
    double ms = (p.to - p.from) * 1000;
    if (ms > pace.longest_pause_ms) {
      pace.longest_pause_ms = ms;
      pace.longest_pause_at = p.from;
    }
    if (ms <= kHeldOffMs || ms <= pace.held_off_ms) continue;
    double waited = -1;
    if (waits.known()) {
      waited = (waits.waited(p.from, p.to) + world_stood(path, p.from, p.to)) * 1000;
      // An 80 ms pause needs at least 40 ms explained.
      if (waited < ms / 2) continue;
    }
    pace.held_off_ms = ms;
    pace.held_off_at = p.from;
    pace.held_off_waited_ms = waited;
  }
  return pace;
}

}  // namespace sim
