// Two emulated motor controllers opened into the older generation's fd1
// (left) and fd2 (right), and what crossed them in order.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/legacy_common.h"
#include "sim/devices/motor_controller.h"
#include "tests/motor_requests.h"

namespace legacy_test {

using namespace motor_requests;

// The arc of 90 degrees in 10 s, radius 300, clockwise, stepped once with the
// wheels standing at 100 and 20 counts (142 mm of 452, 28 mm of 148): the
// base speeds first, then (0.314159 - 0.189189) * 300 = 37 corrects by 11,
// 16 - 16.57 and 13 + 5.43.
inline const Wire kArcStepWire{{'L', control(16)}, {'R', control(13)}, {'L', kStatus},
                               {'R', kStatus},     {'L', control(0)},  {'R', control(18)}};

class TwoControllers : public ::testing::Test {
 protected:
  void SetUp() override {
    fd1 = open(left.terminal_path().c_str(), O_RDWR | O_NOCTTY);
    fd2 = open(right.terminal_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
  }
  void TearDown() override {
    close(fd1);
    close(fd2);
  }

  Wire wire() const {
    std::vector<std::pair<int64_t, std::pair<char, Bytes>>> all;
    for (const auto& e : left.exchanges()) all.push_back({e.t_us, {'L', e.request}});
    for (const auto& e : right.exchanges()) all.push_back({e.t_us, {'R', e.request}});
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Wire out;
    for (auto& a : all) out.push_back(a.second);
    return out;
  }
  void forget_wire() {
    left.clear_exchanges();
    right.clear_exchanges();
  }
  // Both wheels standing (not started) at these counts.
  void stand_at(int left_count, int right_count) {
    for (auto [m, c] : {std::pair{&left, left_count}, std::pair{&right, right_count}}) {
      sim::WheelModel w;
      w.count = c;
      m->set_wheel(w);
    }
  }
  // The speeds a controller was last sent.
  static std::vector<int> speeds(const sim::MotorController& m) {
    std::vector<int> out;
    for (const auto& r : m.requests())
      if (r[0] == 0x01) out.push_back(static_cast<int8_t>(r[1]));
    return out;
  }

  sim::MotorController left{"kebO0"}, right{"kebO1"};
};

}  // namespace legacy_test
