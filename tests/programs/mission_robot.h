// robot_mission in the sandbox against the emulated robot: the wheel
// controllers carrying the body, the I2C board whose compass reads the body's
// heading, the contact and ultrasonic boards, and a camera that sees no ball.
// Shared by the program's own tests and the fault scenarios.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/build_dirs.h"
#include "sim/devices/compass_device.h"
#include "sim/devices/contact_board.h"
#include "sim/devices/i2c_board.h"
#include "sim/devices/motor_controller.h"
#include "sim/devices/ultrasonic_board.h"
#include "sim/sandbox/sandbox.h"
#include "sim/world/world.h"
#include "tests/vision/pictures.h"

namespace mission_robot {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCompassAddress = 0x60;
constexpr double kCompassAtZero = 120;  // the compass's reading facing course heading 0

// What the compass reads, relative to its zero, so that the heading
// service's mapping gives the body's heading back (up to 280; the rest of
// the circle reads as the top of that range).
inline double reading(double heading) {
  if (heading < 180) return heading;
  if (heading < 280) return (9 * heading + 180) / 10;
  return 269.9;
}

const std::string kOpenSequence =
    "USS thread create..\nCompass thread create..\n"
    "Ball find thread create..\nopening device ...\n";

class Mission : public ::testing::Test {
 protected:
  void SetUp() override {
    board.plug(kCompassAddress, compass);
    world.on_update([c = compass](const sim::Pose& p) {
      c->set_heading_degrees(kCompassAtZero + reading(p.heading));
    });
    dir = pictures::temp_dir();
    camera = pictures::write_jpeg(dir + "/floor.jpg", pictures::scene({}));
    box.prepend_path(sim::build::kToolsDir);
    box.set_env("SIM_CAMERA", camera);
    box.write_file("target_color.txt", "r\n");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void attach_all() {
    box.attach("/dev/kebO1", left);
    box.attach("/dev/kebO0", right);
    box.attach("/dev/irs_ts_ws", contacts);
    box.attach("/dev/ttyS0", ranges);
    box.attach("/dev/ttyUSB-KEBO0", board);
  }
  // The operator ends the calibration facing course heading 0, then puts the
  // robot down a little off it, at `heading`. Returns when (now_us()).
  int64_t put_down_after_calibration(double heading) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (compass->calibrations_ended() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_GT(compass->calibrations_ended(), 0);
    int measured = compass->measurements();
    while (compass->measurements() < measured + 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    int64_t t = sim::now_us();
    world.place({.x = 2250, .y = 250, .heading = heading});
    return t;
  }
  static Bytes codes(const sim::MotorController& m) {
    Bytes out;
    for (const auto& r : m.requests()) out.push_back(r[0]);
    return out;
  }
  // The texts appear in this order (other threads' lines may fall between).
  static void expect_in_order(const std::string& out, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& t : texts) {
      size_t found = out.find(t, at);
      ASSERT_NE(found, std::string::npos) << "\"" << t << "\" not found in order in:\n" << out;
      at = found + t.size();
    }
  }

  sim::MotorController left{"kebO1"}, right{"kebO0"};
  sim::I2cBoard board{"ttyUSB-KEBO0"};
  std::shared_ptr<sim::CompassDevice> compass = std::make_shared<sim::CompassDevice>();
  sim::ContactBoard contacts;
  sim::UltrasonicBoard ranges;
  sim::World world{left, right, {.x = 2250, .y = 250, .heading = 0}};
  sim::Sandbox box;
  std::string dir, camera;
};

// Lines of standard error other than the stand-in camera's.
inline std::string own_errors(const std::string& err) {
  std::istringstream in(err);
  std::string line, own;
  while (std::getline(in, line))
    if (line.rfind("uvccapture:", 0) != 0) own += line + "\n";
  return own;
}

const Bytes kOpenedOnly = {0x01, 0x01, 0x00, 0x01, 0x04, 0x08};

}  // namespace mission_robot
