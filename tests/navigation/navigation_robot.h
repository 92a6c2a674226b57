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
#include "tests/support/robot.h"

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

using test_support::heading_gap;

// Sets the estimate, as a correction does.
inline void set_position(float x, float y) {
  pthread_mutex_lock(&mutex);
  current_x = x;
  current_y = y;
  pthread_mutex_unlock(&mutex);
}

using test_support::Bumpers;

class NavigationRobot : public test_support::ContactRobot {
 protected:
  void SetUp() override {
    ContactRobot::SetUp();
    if (HasFatalFailure()) return;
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
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
    ContactRobot::TearDown();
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

  std::filesystem::path home_, dir_;
};

}  // namespace navigation_test
