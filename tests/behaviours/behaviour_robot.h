// The behaviours in this test process on the shared emulated robot: the two
// wheel controllers carrying the body, the contact board opened as fd4,
// `angle` published from the body every 60 ms through the compass chosen,
// and bumps set on the board when the body reaches a place.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/robot.h"

namespace behaviour_test {

using namespace std::chrono_literals;
using test_support::Compass;
using test_support::kFront;
using test_support::kLeft;
using test_support::kRight;
using test_support::service_mapping;
using test_support::turn_between;

class Robot : public test_support::ContactRobot {
 protected:
  // Runs `behaviour` on a thread of its own as the main thread would; a
  // behaviour still running at the deadline has spun (the process ends: a
  // running behaviour cannot be taken back).
  void live(std::function<void()> behaviour, std::chrono::seconds deadline = 50s) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      behaviour();
      done = true;
    });
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    if (!done) {
      sim::Pose p = world.pose();
      std::fprintf(stderr, "behaviour still running after %llds at (%.0f, %.0f) heading %.1f\n",
                   static_cast<long long>(deadline.count()), p.x, p.y, p.heading);
      std::fflush(stderr);
      std::_Exit(1);
    }
    t.join();
  }

  // Request codes a controller received (0x01 control, 0x02 status,
  // 0x04 start, 0x08 stop, 0x00 clear).
  static std::vector<uint8_t> codes(const sim::MotorController& m) {
    std::vector<uint8_t> out;
    for (const auto& r : m.requests()) out.push_back(r[0]);
    return out;
  }
};

}  // namespace behaviour_test
