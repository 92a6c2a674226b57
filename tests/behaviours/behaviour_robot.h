// The behaviours in this test process on the emulated robot: the two wheel
// controllers carrying the body, the contact board opened as fd4, `angle`
// published from the body every 60 ms, either as the body's heading or
// through the heading service's mapping, and bumps set on the board when
// the body reaches a place.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/mission_common.h"
#include "heading/test_compass.h"
#include "motor/motor.h"
#include "sim/devices/contact_board.h"
#include "sim/devices/motor_controller.h"
#include "sim/world/world.h"

namespace behaviour_test {

using namespace std::chrono_literals;

// How the compass reaches `angle`.
enum class Compass {
  Body,        // the body's heading as it is
  True,        // a compass reading the body's heading, through the service's
               // mapping (zero at body heading 0)
  MappedBack,  // the simulator's compass: reads what the mapping turns back
               // into the body's heading below 280, the top of the range above
  Lost,        // no reading (the I2C board out): the service publishes NaN
};

// The heading service's mapping of a heading relative to its zero.
inline double service_mapping(double rel) {
  if (rel >= 270) return rel * ((360 - rel) / 90);
  if (rel < 180) return rel;
  return rel + (rel - 180) / 9;
}

// Contact sensors of the board: 1 right, 2 front, 3 left.
constexpr int kRight = 1, kFront = 2, kLeft = 3;

class Robot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(motor_open(left.terminal_path().c_str(), &motor_l), 0);
    ASSERT_EQ(motor_open(right.terminal_path().c_str(), &motor_r), 0);
    fd4 = open(board.terminal_path().c_str(), O_RDONLY);
    ASSERT_GE(fd4, 0);
    publisher_ = std::thread([this] {
      while (publishing_) {
        publish();
        std::this_thread::sleep_for(60ms);
      }
    });
  }
  void TearDown() override {
    stop_bumps();
    publishing_ = false;
    publisher_.join();
    motor_close(motor_l);
    motor_close(motor_r);
    close(fd4);
    fd4 = -1;
    angle = 0.0;
  }

  void publish() {
    double h = world.pose().heading;
    switch (compass.load()) {
      case Compass::Body:
        angle = h;
        break;
      case Compass::True:
        angle = service_mapping(h);
        break;
      case Compass::MappedBack:
        angle = service_mapping(h < 180 ? h : h < 280 ? (9 * h + 180) / 10 : 269.9);
        break;
      case Compass::Lost:
        angle = std::nan("");
        break;
    }
  }
  // Puts the robot down, standing, and publishes its heading at once.
  void place(sim::Pose p) {
    for (int i = 0; i < 1000; ++i) {
      if (std::fabs(left.wheel().speed) < 1e-3 && std::fabs(right.wheel().speed) < 1e-3) break;
      std::this_thread::sleep_for(1ms);
    }
    world.place(p);
    publish();
    placed_us_ = sim::now_us();
  }

  // Sets `sensors` (all in one snapshot) once `reached(pose)` holds, and
  // clears them once the body has backed 30 mm towards where it was when
  // this was called. Once only.
  void bump_when(std::vector<int> sensors, std::function<bool(const sim::Pose&)> reached) {
    sim::Pose from = world.pose();
    bumps_.emplace_back([this, sensors, reached, from] {
      sim::Pose at;
      while (bumping_) {
        at = world.pose();
        if (reached(at)) break;
        std::this_thread::sleep_for(500us);
      }
      std::string snap(12, '0');
      for (int s : sensors) snap[8 + s - 1] = '1';
      board.set_snapshot(snap);
      while (bumping_) {
        sim::Pose p = world.pose();
        if (std::hypot(p.x - from.x, p.y - from.y) <= std::hypot(at.x - from.x, at.y - from.y) - 30)
          break;
        std::this_thread::sleep_for(500us);
      }
      board.set_snapshot(std::string(12, '0'));
    });
  }
  void stop_bumps() {
    bumping_ = false;
    for (auto& t : bumps_) t.join();
    bumps_.clear();
    bumping_ = true;
  }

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

  // The body's headings since it was placed.
  std::vector<double> headings() {
    std::vector<double> h;
    for (const auto& s : world.trace())
      if (s.t_us >= placed_us_) h.push_back(s.pose.heading);
    return h;
  }
  std::vector<sim::Pose> path() {
    std::vector<sim::Pose> out;
    for (const auto& s : world.trace())
      if (s.t_us >= placed_us_) out.push_back(s.pose);
    out.push_back(world.pose());
    return out;
  }

  // Request codes a controller received (0x01 control, 0x02 status,
  // 0x04 start, 0x08 stop, 0x00 clear).
  static std::vector<uint8_t> codes(const sim::MotorController& m) {
    std::vector<uint8_t> out;
    for (const auto& r : m.requests()) out.push_back(r[0]);
    return out;
  }

  std::atomic<Compass> compass{Compass::Body};
  sim::MotorController left{"kebO1"}, right{"kebO0"};
  sim::World world{left, right};
  sim::ContactBoard board;

 private:
  std::atomic<bool> publishing_{true};
  std::thread publisher_;
  std::atomic<bool> bumping_{true};
  std::vector<std::thread> bumps_;
  int64_t placed_us_ = 0;
};

// Signed difference a - b of two headings, in (-180, 180].
inline double turn_between(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

}  // namespace behaviour_test
