// The emulated two-wheel robot the suites drive: two emulated wheel
// controllers with open motor handles (Wheels); the simulated body they carry
// and `angle` published from it every 60 ms as the heading service does
// (Robot); the contact board read through fd4 with scripted bumpers, and the
// mission's handle variables set (ContactRobot).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "common/mission_common.h"
#include "heading/test_compass.h"
#include "motor/motor.h"
#include "sim/devices/compass_device.h"
#include "sim/devices/i2c_board.h"
#include "sim/devices/motor_controller.h"
#include "sim/world/compass_model.h"
#include "sim/world/world.h"
#include "tests/support/angles.h"
#include "tests/support/bumpers.h"

namespace test_support {

class Wheels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(motor_open(left.terminal_path().c_str(), &ml), 0);
    ASSERT_EQ(motor_open(right.terminal_path().c_str(), &mr), 0);
  }
  void TearDown() override {
    if (ml) motor_close(ml);
    if (mr) motor_close(mr);
    ml = mr = nullptr;
  }
  // Waits (up to 2 s) until both wheels stand still.
  void settle() {
    for (int i = 0; i < 2000; ++i) {
      left.advance_to(sim::now_us());
      right.advance_to(sim::now_us());
      if (std::fabs(left.wheel().speed) < 1e-3 && std::fabs(right.wheel().speed) < 1e-3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  sim::MotorController left{"kebO1"}, right{"kebO0"};
  MotorHandle* ml = nullptr;
  MotorHandle* mr = nullptr;
};

// How the compass reaches `angle`.
enum class Compass {
  Body,        // the body's heading as it is
  True,        // the simulator's compass reading the true heading, through
               // the service's mapping (zero at body heading 0)
  MappedBack,  // the simulator's compass as it runs in scenarios: it reads
               // what the mapping turns back into the body's heading below
               // 280, the top of the range above
  Lost,        // no reading (the I2C board out): the service publishes NaN
};

// The heading service's mapping of a heading relative to its zero.
inline double service_mapping(double rel) {
  if (rel >= 270) return rel * ((360 - rel) / 90);
  if (rel < 180) return rel;
  return rel + (rel - 180) / 9;
}

// Publishes `angle` from the body every 60 ms, through `compass`.
class HeadingPublisher {
 public:
  static constexpr auto kPeriod = std::chrono::milliseconds(60);
  explicit HeadingPublisher(sim::World& world) : world_(world), thread_([this] { run(); }) {}
  ~HeadingPublisher() { stop(); }
  // Publishes at once (after the robot has been put somewhere by hand).
  void now() { publish(world_.pose().heading); }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<Compass> compass{Compass::Body};

 private:
  void run() {
    while (running_) {
      now();
      std::this_thread::sleep_for(kPeriod);
    }
  }
  void publish(double h) {
    switch (compass.load()) {
      case Compass::Body:
        angle = h;
        break;
      case Compass::True:
        angle = service_mapping(true_.reading(h));
        break;
      case Compass::MappedBack:
        angle = service_mapping(mapped_back_.reading(h));
        break;
      case Compass::Lost:
        angle = std::nan("");
        break;
    }
  }

  sim::World& world_;
  sim::CompassModel true_{std::make_shared<sim::CompassDevice>(),
                          {.kind = sim::CompassModel::Kind::True}};
  sim::CompassModel mapped_back_{std::make_shared<sim::CompassDevice>()};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class Robot : public Wheels {
 protected:
  explicit Robot(sim::Pose start = {}) : world(left, right, start) {}
  void TearDown() override {
    publisher.stop();
    Wheels::TearDown();
  }

  // Puts the robot down at a pose (or at the origin at a heading), standing,
  // and publishes its heading at once.
  void place(double heading) { place({.x = 0, .y = 0, .heading = heading}); }
  void place(const sim::Pose& pose) {
    settle();
    world.place(pose);
    publisher.now();
    placed_us_ = sim::now_us();
  }

  // The body's headings and poses since it was placed.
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

  sim::World world;
  HeadingPublisher publisher{world};
  std::atomic<Compass>& compass = publisher.compass;

 private:
  int64_t placed_us_ = 0;
};

// Contact sensors of the board: 1 right, 2 front, 3 left.
constexpr int kRight = 1, kFront = 2, kLeft = 3;

class ContactRobot : public Robot {
 protected:
  void SetUp() override {
    Robot::SetUp();
    motor_l = ml;
    motor_r = mr;
    // The world outlives this fixture's members: its observer owns the
    // bumpers.
    world.on_update([b = bumpers](const sim::Pose& p) { b->see(p); });
    fd4 = open(board.terminal_path().c_str(), O_RDONLY);
    ASSERT_GE(fd4, 0);
  }
  void TearDown() override {
    bumpers->clear();
    Robot::TearDown();
    if (fd4 >= 0) close(fd4);
    fd4 = -1;
    angle = 0.0;
  }

  // Closes `sensors` (all in one snapshot) once `reached(pose)` holds, and
  // opens them once the body has backed 30 mm towards where it was when
  // this was called. Once only.
  void bump_when(std::vector<int> sensors, Bumpers::Test reached) {
    sim::Pose from = world.pose();
    auto at = std::make_shared<sim::Pose>();
    bumpers->add(
        std::move(sensors),
        [reached, at](const sim::Pose& p) {
          if (!reached(p)) return false;
          *at = p;
          return true;
        },
        [from, at](const sim::Pose& p) {
          return std::hypot(p.x - from.x, p.y - from.y) <=
                 std::hypot(at->x - from.x, at->y - from.y) - 30;
        });
  }
  void stop_bumps() { bumpers->clear(); }

  std::shared_ptr<Bumpers> bumpers = std::make_shared<Bumpers>();
  sim::ContactBoard& board = bumpers->board();
};

}  // namespace test_support
