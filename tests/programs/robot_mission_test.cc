// robot_mission run unchanged in the sandbox against the emulated robot: the
// wheel controllers carrying the body, the I2C board whose compass reads the
// body's heading, the contact and ultrasonic boards, and a camera that sees
// no ball.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/devices/contact_board.h"
#include "sim/devices/i2c_board.h"
#include "sim/devices/motor_controller.h"
#include "sim/devices/ultrasonic_board.h"
#include "sim/sandbox/sandbox.h"
#include "sim/world/world.h"
#include "tests/vision/pictures.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCompassAddress = 0x60;
constexpr double kCompassAtZero = 120;  // the compass's reading facing course heading 0

// What the compass reads, relative to its zero, so that the heading
// service's mapping gives the body's heading back (up to 280; the rest of
// the circle reads as the top of that range).
double reading(double heading) {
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
    box.prepend_path(SIM_TOOLS_DIR);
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

const Bytes kOpenedOnly = {0x01, 0x01, 0x00, 0x01, 0x04, 0x08};

TEST_F(Mission, StartsAfterTheOperatorAndTheHeadingAndPatrols) {
  attach_all();
  box.input("\n\n");  // the operator's line and the end of the calibration
  box.input_after("OK!!", "\n");
  box.keep_input_open();
  box.start("robot_mission");
  int64_t put_down = put_down_after_calibration(0.5);
  ASSERT_TRUE(box.wait_for_output("OK!!", 20s));
  int64_t ok = sim::now_us();

  // The patrol: a turn on the spot to 270, then the first leg along -x.
  ASSERT_TRUE(box.wait_for_output("前進します。\n", 30s));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (world.pose().x > 2250 - 300 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  auto r = box.wait(1ms);  // stopped from outside, as the operator does

  // The heading became non-zero when the robot was put down; "OK!!" came at
  // the next look, at most 3 s later (plus the machine's slack).
  EXPECT_GE(ok, put_down);
  EXPECT_LE(ok - put_down, 3'000'000 + 1'500'000);
  expect_in_order(r.out, {kOpenSequence, "left motor : success\n", "right motor : success\n",
                          "waiting", "OK!!", "Coordinates thread create..\n", "前進します。\n"});
  EXPECT_EQ(r.out.find("waiting"), r.out.rfind("waiting"));

  // Opened, then nothing until the patrol's first turn, which starts braked
  // and reads the counts.
  for (const auto* m : {&left, &right}) {
    Bytes c = codes(*m);
    ASSERT_GE(c.size(), kOpenedOnly.size() + 2);
    Bytes first(kOpenedOnly);
    first.push_back(0x08);
    first.push_back(0x02);
    EXPECT_EQ(Bytes(c.begin(), c.begin() + first.size()), first);
  }
  bool turned_at_start = false;
  for (const auto& s : world.trace()) {
    if (std::fabs(s.pose.heading - 270) < 2 && std::hypot(s.pose.x - 2250, s.pose.y - 250) < 20)
      turned_at_start = true;
  }
  EXPECT_TRUE(turned_at_start);
  sim::Pose p = world.pose();
  EXPECT_LE(p.x, 2250 - 300);
  EXPECT_NEAR(p.y, 250, 20);
  EXPECT_NEAR(p.heading, 270, 3);
}

// Lines of standard error other than the stand-in camera's.
std::string own_errors(const std::string& err) {
  std::istringstream in(err);
  std::string line, own;
  while (std::getline(in, line))
    if (line.rfind("uvccapture:", 0) != 0) own += line + "\n";
  return own;
}

TEST_F(Mission, MissingLeftMotorEndsBeforeTheRightIsTried) {
  box.attach("/dev/kebO0", right);
  box.attach("/dev/irs_ts_ws", contacts);
  box.attach("/dev/ttyS0", ranges);
  box.attach("/dev/ttyUSB-KEBO0", board);
  box.keep_input_open();  // the heading service waits in its calibration
  auto r = box.run("robot_mission", 30s);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(own_errors(r.err), "[ERROR] cannot open : /dev/kebO1 : left motor\n");
  EXPECT_EQ(r.out.find("motor : success"), std::string::npos);
  expect_in_order(r.out, {kOpenSequence});
  EXPECT_EQ(right.opens(), 0);
}

// Standard input ends while the operator is waited for: the program stops
// at once with status 1 and the robot is never started.
TEST_F(Mission, EndOfInputAtTheOperatorsStart) {
  attach_all();
  box.input("\n\n");  // calibration and first wait pass; the third line never comes
  box.start("robot_mission");
  put_down_after_calibration(0.5);
  auto r = box.wait(30s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  expect_in_order(r.out, {kOpenSequence, "waiting", "OK!!"});
  EXPECT_EQ(r.out.find("Coordinates thread create"), std::string::npos);
  EXPECT_EQ(own_errors(r.err),
            "[ERROR] end of input while waiting for the operator : not started\n");
  EXPECT_EQ(codes(left), kOpenedOnly);
  EXPECT_EQ(codes(right), kOpenedOnly);
}

TEST_F(Mission, EndOfInputBeforeAnyLine) {
  attach_all();
  auto r = box.run("robot_mission", 30s);
  EXPECT_FALSE(r.timed_out);
  // Whichever reader of standard input meets its end first, the start-up's
  // wait or the calibration's, ends the program with status 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("OK!!"), std::string::npos);
  // At most opened (the end may come while they are being opened).
  for (const auto* m : {&left, &right}) {
    Bytes c = codes(*m);
    ASSERT_LE(c.size(), kOpenedOnly.size());
    EXPECT_EQ(c, Bytes(kOpenedOnly.begin(), kOpenedOnly.begin() + c.size()));
  }
}

}  // namespace
