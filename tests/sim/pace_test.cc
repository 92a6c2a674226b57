// A run's pace: which of the program's pauses at the wheels a busy machine
// explains, so that a test may make such a run again instead of judging it.
#include "sim/runner/pace.h"

#include <gtest/gtest.h>

namespace {

using sim::Pause;

// The world's path: a sample every 10 ms over [0, 2] s, but none in `gap`.
std::vector<sim::PathPoint> path_with_gap(double gap_from = -1, double gap_to = -1) {
  std::vector<sim::PathPoint> path;
  for (int i = 0; i <= 200; ++i) {
    double t = i / 100.0;
    if (t > gap_from && t < gap_to) continue;
    path.push_back({t, 0, 0, 0});
  }
  return path;
}

// The pressure count sampled every 20 ms, growing at `rate` (seconds waited
// a second) over [from, to] and not at all elsewhere.
sim::ProcessorWait waits(double rate, double from, double to) {
  sim::ProcessorWait w;
  double total = 0;
  for (int i = 0; i <= 100; ++i) {
    double t = i * 0.02;
    if (t > from && t <= to) total += rate * 0.02;
    w.add(t, total);
  }
  return w;
}

TEST(Pace, APauseCountsAsHeldOffOnlyWhenTheMachineExplainsIt) {
  const std::vector<Pause> pause{{1.0, 1.3}, {0.2, 0.22}};
  struct Case {
    const char* name;
    sim::ProcessorWait w;
    std::vector<sim::PathPoint> path;
    bool held_off;
  };
  Case cases[] = {
      {"nothing waited: the program itself stood", waits(0, 0, 0), path_with_gap(), false},
      {"work waited a third of the time", waits(0.33, 0.9, 1.4), path_with_gap(), false},
      {"work waited all the time", waits(1, 0.9, 1.4), path_with_gap(), true},
      {"the world stood still (the machine stopped)", waits(0, 0, 0), path_with_gap(1.0, 1.25),
       true},
      {"no count kept: any long pause", sim::ProcessorWait(), path_with_gap(), true},
  };
  for (const auto& c : cases) {
    auto pace = sim::pace_of(pause, c.w, c.path);
    EXPECT_DOUBLE_EQ(pace.longest_pause_ms, 300) << c.name;
    EXPECT_DOUBLE_EQ(pace.longest_pause_at, 1.0) << c.name;
    EXPECT_EQ(pace.held_off_ms > sim::kHeldOffMs, c.held_off) << c.name;
    if (c.held_off) {
      EXPECT_DOUBLE_EQ(pace.held_off_at, 1.0) << c.name;
    }
  }
  // Of two held-off pauses the longer counts, whichever came first.
  for (const std::vector<Pause>& two :
       {std::vector<Pause>{{1.0, 1.3}, {1.5, 1.6}}, std::vector<Pause>{{0.5, 0.6}, {1.0, 1.3}}}) {
    auto pace = sim::pace_of(two, waits(1, 0, 2), path_with_gap());
    EXPECT_NEAR(pace.held_off_ms, 300, 1e-6);
    EXPECT_DOUBLE_EQ(pace.held_off_at, 1.0);
  }
  // A short pause is never held off, whatever the machine did.
  auto pace = sim::pace_of({{0.2, 0.24}}, waits(1, 0, 2), path_with_gap());
  EXPECT_EQ(pace.held_off_ms, 0);
}

}  // namespace
