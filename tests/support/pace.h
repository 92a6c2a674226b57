// How steadily a program drove, by the wheel controller's own stamps, for
// the tests that drive the emulators from their own process on the machine's
// clock. A control step takes a few milliseconds; a busy machine can hold a
// program off the processor for hundreds while the simulated body rolls on,
// and such a run no longer shows what the program's control does. Tests of
// closed-loop swings make the run again when it was held off, and skip
// (saying so) when every run was. (A run on the simulated clock is never
// held off: its time stands still while the program waits for a processor.)
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "sim/devices/motor_controller.h"
#include "sim/report/held_off.h"

namespace test_support {

// The longest pause between two requests to `wheel` while it was driven.
inline int64_t longest_drive_pause_us(const sim::MotorController& wheel) {
  int64_t longest = 0;
  for (const auto& p : sim::drive_pauses(wheel.exchanges(), 0))
    longest = std::max(longest, p.length_us());
  return longest;
}

// Runs `once` (which returns something with a `longest_pause_us`) up to
// `tries` times while it was held off, beginning none after `budget`.
template <class Once>
auto run_unless_held_off(Once once, int tries = 3,
                         std::chrono::seconds budget = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + budget;
  auto r = once();
  for (int i = 1; i < tries && r.longest_pause_us > sim::kHeldOffUs &&
                  std::chrono::steady_clock::now() < until;
       ++i)
    r = once();
  return r;
}

}  // namespace test_support

// Skips the test when the run was held off even so.
#define SKIP_IF_HELD_OFF(run)                                                                    \
  if ((run).longest_pause_us > ::sim::kHeldOffUs)                                                \
  GTEST_SKIP() << "the program was held off the processor for " << (run).longest_pause_us / 1000 \
               << " ms while driving in every run"
