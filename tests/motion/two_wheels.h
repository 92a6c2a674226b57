// Two emulated wheel controllers with open motor handles, for stepping a
// motion controller and reading what it sent. The wheels are held still
// (the controllers answer but their wheels do not turn) so that each step's
// counts are the ones the test scripts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "heading/test_compass.h"
#include "tests/motor_requests.h"
#include "tests/support/robot.h"

namespace motion_test {

using motor_requests::Bytes;
using motor_requests::control;
using motor_requests::kStart;
using motor_requests::kStatus;
using motor_requests::kStop;
using motor_requests::status_reply;
using motor_requests::Wire;

class TwoWheels : public test_support::Wheels {
 protected:
  void SetUp() override {
    angle = 0;
    Wheels::SetUp();
    if (HasFatalFailure()) return;
    left.set_fault(sim::MotorController::Fault::Stall);
    right.set_fault(sim::MotorController::Fault::Stall);
    left.clear_exchanges();
    right.clear_exchanges();
  }
  // The counts the next status request of each controller reports.
  void counts(int32_t l, int32_t r) {
    left.script_reply(status_reply(l));
    right.script_reply(status_reply(r));
  }

  // Requests to both controllers in the order they were made, then forgotten.
  Wire wire() {
    std::vector<std::pair<int64_t, std::pair<char, Bytes>>> all;
    for (const auto& e : left.exchanges()) all.push_back({e.t_us, {'L', e.request}});
    for (const auto& e : right.exchanges()) all.push_back({e.t_us, {'R', e.request}});
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    left.clear_exchanges();
    right.clear_exchanges();
    Wire out;
    for (auto& a : all) out.push_back(std::move(a.second));
    return out;
  }

  // The wire of one step once both wheels run: two counts, two speeds.
  static Wire step_wire(int speed_left, int speed_right) {
    return {
        {'L', kStatus}, {'R', kStatus}, {'L', control(speed_left)}, {'R', control(speed_right)}};
  }
  // The same for the first step after a brake: each speed is followed by a start.
  static Wire first_step_wire(int speed_left, int speed_right) {
    return {{'L', kStatus},
            {'R', kStatus},
            {'L', control(speed_left)},
            {'L', kStart},
            {'R', control(speed_right)},
            {'R', kStart}};
  }

  // The speed of the last control request to one side ('L' or 'R'); -999 if none.
  static int sent(const Wire& w, char side) {
    for (auto it = w.rbegin(); it != w.rend(); ++it)
      if (it->first == side && it->second.size() == 4 && it->second[0] == 0x01)
        return static_cast<int8_t>(it->second[1]);
    return -999;
  }
};

}  // namespace motion_test
