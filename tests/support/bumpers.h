// Contact sensors scripted by the body's place: each touch closes its
// switches (all in one snapshot) at the first pose that reaches a place and
// opens them at the first pose after that which passes a release test, once.
// Fed by the world with every pose (World::on_update), so no pose between
// two looks is missed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/devices/contact_board.h"
#include "sim/world/course.h"

namespace test_support {

class Bumpers {
 public:
  using Test = std::function<bool(const sim::Pose&)>;
  struct Touch {
    int sensor;                // the first of `sensors`
    std::vector<int> sensors;  // contact sensors 1-4 (byte 8 + sensor - 1)
    Test reached;              // touches from the first pose that passes this
    Test released;             // ... until the first pose after that passes this
    bool active = false;
    bool done = false;
    sim::Pose at{}, left{};  // where it touched and where it let go
  };

  sim::ContactBoard& board() { return board_; }

  void add(int sensor, Test reached, Test released) {
    add(std::vector<int>{sensor}, std::move(reached), std::move(released));
  }
  void add(std::vector<int> sensors, Test reached, Test released) {
    std::lock_guard<std::mutex> lock(mu_);
    touches_.push_back({sensors.front(), std::move(sensors), std::move(reached), std::move(released)});
  }
  std::vector<Touch> touches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return touches_;
  }
  // Opens the switches of every touch still closed and forgets all touches.
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& t : touches_)
      if (t.active) set_locked(t.sensors, false);
    touches_.clear();
  }
  void see(const sim::Pose& p) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& t : touches_) {
      if (!t.active && !t.done && t.reached(p)) {
        t.active = true;
        t.at = p;
        set_locked(t.sensors, true);
      } else if (t.active && t.released(p)) {
        t.active = false;
        t.done = true;
        t.left = p;
        set_locked(t.sensors, false);
      }
    }
  }

 private:
  void set_locked(const std::vector<int>& sensors, bool on) {
    std::string snap = board_.snapshot();
    for (int s : sensors) snap[8 + s - 1] = on ? '1' : '0';
    board_.set_snapshot(snap);
  }

  mutable std::mutex mu_;
  sim::ContactBoard board_;
  std::vector<Touch> touches_;
};

}  // namespace test_support
