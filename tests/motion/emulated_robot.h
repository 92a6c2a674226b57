// The motion controllers against the simulated robot: two emulated wheel
// controllers carrying a body, and a heading published from the body the way
// the heading service publishes it (every 60 ms).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "motor/motor.h"
#include "sim/devices/motor_controller.h"
#include "sim/world/world.h"
#include "tests/motion/two_wheels.h"

namespace motion_test {

class HeadingPublisher {
 public:
  static constexpr auto kPeriod = std::chrono::milliseconds(60);
  explicit HeadingPublisher(sim::World& world) : world_(world), thread_([this] { publish(); }) {}
  ~HeadingPublisher() {
    running_ = false;
    thread_.join();
  }
  // Publishes at once (after the robot has been put somewhere by hand).
  void now() { angle = world_.pose().heading; }

 private:
  void publish() {
    while (running_) {
      angle = world_.pose().heading;
      std::this_thread::sleep_for(kPeriod);
    }
  }
  sim::World& world_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class EmulatedRobot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(motor_open(left.terminal_path().c_str(), &ml), 0);
    ASSERT_EQ(motor_open(right.terminal_path().c_str(), &mr), 0);
  }
  void TearDown() override {
    motor_close(ml);
    motor_close(mr);
  }
  // Puts the robot down at a heading and waits until it stands still.
  void place(double heading) { place({.x = 0, .y = 0, .heading = heading}); }
  void place(const sim::Pose& pose) {
    for (int i = 0; i < 1000; ++i) {
      left.advance_to(sim::now_us());
      right.advance_to(sim::now_us());
      if (std::fabs(left.wheel().speed) < 1e-3 && std::fabs(right.wheel().speed) < 1e-3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    world.place(pose);
    publisher.now();
  }

  sim::MotorController left{"kebO1"}, right{"kebO0"};
  sim::World world{left, right};
  HeadingPublisher publisher{world};
  MotorHandle* ml = nullptr;
  MotorHandle* mr = nullptr;
};

}  // namespace motion_test
