// The emulated robot as the navigation and the waypoint legs see it: the two
// wheel controllers carrying the body (motor_l, motor_r), the heading
// published from the body, the contact board read through fd4, the position
// estimator running on a thread of its own, and a course.csv in a working
// directory of the test's own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mission_common.h"
#include "navigation/coordinates.h"
#include "navigation/coordinates_thread.h"
#include "sensing/io_read.h"
#include "sim/devices/contact_board.h"
#include "tests/motion/emulated_robot.h"

namespace navigation_test {

// The estimator runs for the life of the process, as in the mission program.
// Returns its thread.
inline pthread_t start_estimator(bool* set_start = nullptr) {
  static pthread_t id;
  static bool start_set = false;
  static std::once_flag once;
  std::call_once(once, [] {
    if (pthread_create(&id, nullptr, coordinates_thread, nullptr) != 0) abort();
    pthread_detach(id);
    // It sets the start position first.
    for (int i = 0; i < 5000 && !start_set; ++i) {
      start_set = current_x.load() == 2250 && current_y.load() == 250;
      if (!start_set) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  if (set_start != nullptr) *set_start = start_set;
  return id;
}

// Writes a travel figure no test has written before and waits for the
// estimator to take it: the figure is cumulative, and what a test writes
// next counts from here, whatever ran before. Returns the figure.
inline float fresh_travel_figure() {
  static float figure = 0;
  figure += 20000;
  coordinates_set_travel(figure);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return figure;
}

// Degrees between two headings, across north.
inline double heading_gap(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360 - d);
}

// Sets the estimate, as a correction does.
inline void set_position(float x, float y) {
  pthread_mutex_lock(&mutex);
  current_x = x;
  current_y = y;
  pthread_mutex_unlock(&mutex);
}

// Contact sensors that touch when the body reaches a place and let go once
// it has backed away, each once. Fed by the world with every pose.
class Bumpers {
 public:
  using Test = std::function<bool(const sim::Pose&)>;
  struct Touch {
    int sensor;     // contact sensor 1-4 (byte 8 + sensor - 1)
    Test reached;   // touches from the first pose that passes this
    Test released;  // ... until the first pose after that passes this
    bool active = false;
    bool done = false;
    sim::Pose at{}, left{};  // where it touched and where it let go
  };

  sim::ContactBoard& board() { return board_; }

  void add(int sensor, Test reached, Test released) {
    std::lock_guard<std::mutex> lock(mu_);
    touches_.push_back({sensor, std::move(reached), std::move(released)});
  }
  std::vector<Touch> touches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return touches_;
  }
  void see(const sim::Pose& p) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& t : touches_) {
      if (!t.active && !t.done && t.reached(p)) {
        t.active = true;
        t.at = p;
        board_.set_contact(t.sensor, true);
      } else if (t.active && t.released(p)) {
        t.active = false;
        t.done = true;
        t.left = p;
        board_.set_contact(t.sensor, false);
      }
    }
  }

 private:
  mutable std::mutex mu_;
  sim::ContactBoard board_;
  std::vector<Touch> touches_;
};

class NavigationRobot : public motion_test::EmulatedRobot {
 protected:
  void SetUp() override {
    EmulatedRobot::SetUp();
    motor_l = ml;
    motor_r = mr;
    // The world outlives this fixture's members: its observer owns the
    // bumpers.
    world.on_update([b = bumpers](const sim::Pose& p) { b->see(p); });
    fd4 = open(bumpers->board().terminal_path().c_str(), O_RDONLY);
    ASSERT_GE(fd4, 0);
    std::memset(io_data, 0, sizeof io_data);

    home_ = std::filesystem::current_path();
    char dir[] = "/tmp/navigation_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::filesystem::current_path(dir_);
    std::memset(square, 0, sizeof square);
    start_estimator();
  }
  void TearDown() override {
    close(fd4);
    fd4 = -1;
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
    EmulatedRobot::TearDown();
  }

  // Writes course.csv and loads it into an empty grid.
  void course(const std::string& text) {
    std::memset(square, 0, sizeof square);
    std::ofstream(dir_ / "course.csv") << text;
    mapping();
  }

  // Puts the robot down at a pose, makes that the estimate, and lets the
  // travel figure start from the handles' counts as a drive would.
  void start_at(const sim::Pose& p) {
    place(p);
    // This fixture's handles count from 0, which the estimator takes for no
    // travel: they count on from a fresh figure instead.
    float figure = fresh_travel_figure();
    int counts = static_cast<int>(std::lround(figure / sim::World::kMmPerCount));
    motor_set_count(motor_l, counts);
    motor_set_count(motor_r, counts);
    coordinates_set_travel(coordinates_wheel_distance());
    // The estimator may still be integrating that figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    set_position(static_cast<float>(p.x), static_cast<float>(p.y));
  }

  // Standard output of `run`: the estimator's lines and the leg's messages.
  std::string printed(const std::function<void()>& run) {
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    run();
    // The estimator's last line may follow a moment after the last figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  // The control requests sent to the left wheel.
  int control_requests() { return left.count_requests(0x01); }

  std::shared_ptr<Bumpers> bumpers = std::make_shared<Bumpers>();
  std::filesystem::path home_, dir_;
};

}  // namespace navigation_test
