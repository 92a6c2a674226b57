// Whole programs, unchanged, in the sandbox against the whole simulated
// robot: judged by the body's true path, the bumpers' record and the world's
// own timing.
#include "sim/rig/robot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/pace.h"

namespace {

using namespace std::chrono_literals;

// compass_run_bench drives 1 m backwards holding the typed heading. A wall
// 380 mm behind the robot's tail stops it; the wheels spin on until their
// counts say 1 m.
TEST(WholeRobot, CompassBenchBacksIntoAWallAndStopsThere) {
  sim::SimRobotConfig cfg;
  cfg.course_csv = "4,0,1\n";  // the +y side of square (4, 0): y 500
  cfg.start = {2250, 1000, 0.5};
  cfg.camera = false;
  // The swings at the wall grow when the bench is held off the processor:
  // such a run is made again.
  struct Run {
    std::unique_ptr<sim::SimRobot> robot;
    sim::RunResult result;
    int64_t longest_pause_us = 0;
  };
  auto run = test_support::run_unless_held_off([&] {
    Run run;
    run.robot = std::make_unique<sim::SimRobot>(cfg);
    sim::Sandbox box;
    run.robot->attach(box);
    box.input("\n\n");  // the bench's Enter and the calibration's
    box.input_after("angle_ref[deg] ? \n", "0\n");
    box.input_after("angle_ref[deg] ? \n", "q\n");
    box.start("compass_run_bench");
    run.result = box.wait(60s);
    run.longest_pause_us = test_support::longest_drive_pause_us(run.robot->left());
    return run;
  });
  SKIP_IF_HELD_OFF(run);
  sim::SimRobot& robot = *run.robot;
  const auto& r = run.result;

  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("angle =   0.50[deg]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("end\n"), std::string::npos) << r.out;
  EXPECT_TRUE(robot.put_down());
  // Stopped with its tail (120 mm behind the reference point) at the wall,
  // never through it. Pressed there, the heading's seam still swings the
  // body about a rear corner, which pushes it off the wall (170 * sin(20) =
  // 58 mm for a swing of 20; what a run swings: docs/measurements.md) and
  // 10 mm along it each time; the wheels then press it back.
  auto p = robot.world().pose();
  EXPECT_GE(p.y, 620 - 1e-6);
  EXPECT_LE(p.y, 620 + 58);
  EXPECT_NEAR(p.x, 2250, 100);
  for (const auto& s : robot.trace()) EXPECT_GE(s.pose.y, 620 - 1e-6);
  // The rear bumper closed as it got there, once.
  auto contacts = robot.contacts();
  ASSERT_FALSE(contacts.empty());
  EXPECT_EQ(contacts[0].bumper, sim::Bumper::Rear);
  EXPECT_TRUE(contacts[0].pressed);
  // Square on, at 620 (less the 3 mm the switch closes early); a corner
  // first further out, the body swung on the seam's saw-tooth, which grows
  // with slower control steps: up to 15 degrees, 170 * sin(15) = 44 mm (the
  // 32-bit bench under its emulator met the wall at 650).
  EXPECT_GT(contacts[0].pose.y, 620 - 1e-6);
  EXPECT_LT(contacts[0].pose.y, 620 + 44);
  // The wheels went on: they counted the bench's metre (their mean), while
  // the body moved 380 mm. Just left of 0 the service shows 279.89 and the
  // controller steers against it: the swings above, a few degrees each.
  double wheels =
      (robot.left().wheel().travel + robot.right().wheel().travel) / 2 * sim::World::kMmPerCount;
  EXPECT_LT(wheels, -900);
  EXPECT_NEAR(sim::World::kMmPerCount, 1.4226, 1e-4);
  EXPECT_LT(std::fabs(sim::wrap180(p.heading)), 20);

  // The world kept up while the program ran; how late its updates came is
  // recorded (shown here, judged by no clock).
  auto late = robot.lateness();
  std::printf(
      "world updates: %lld, late by %.0f us on average, p99 %lld us, max %lld us, "
      "%lld over 10 ms\n",
      static_cast<long long>(late.count), late.mean_us, static_cast<long long>(late.p99_us),
      static_cast<long long>(late.max_us), static_cast<long long>(late.over_10ms));
  EXPECT_GT(late.count, 100);
  EXPECT_LE(late.p99_us, late.max_us);
  EXPECT_LE(late.mean_us, static_cast<double>(late.max_us));
}

// The older generation opens /dev/kebO0 as its left wheel: with the wiring
// set so, motor_bench's left wheel is the body's left.
TEST(WholeRobot, LegacyWiringPutsTheLeftWheelOnKebO0) {
  sim::SimRobotConfig cfg;
  cfg.wiring = sim::Wiring::Legacy;  // motor_bench's generation
  cfg.calibrate_facing_zero = false;
  cfg.start = {2250, 2250, 90};
  cfg.camera = false;
  sim::SimRobot robot(cfg);
  EXPECT_EQ(&robot.left(), &robot.kebo0());
  EXPECT_EQ(&robot.right(), &robot.kebo1());
  sim::Sandbox box;
  robot.attach(box);
  box.input("l\n10\n");  // 10 counts per 100 ms for 6.4 s: about 910 mm
  auto r = box.run("motor_bench", 30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The left wheel alone forwards: a clockwise turn about the right wheel,
  // 910 / 306 rad, about 170 degrees.
  auto p = robot.world().pose();
  EXPECT_GT(p.heading, 90 + 120);
  EXPECT_LT(p.heading, 90 + 200);
  EXPECT_GT(robot.kebo0().wheel().travel, 100);
  EXPECT_EQ(robot.kebo1().wheel().travel, 0);
}

// Every device of the terminal takes a fault the one way: silent, it stays
// and answers nothing; unplugged, its file goes too, and plugged in again the
// file leads to its line once more.
TEST(WholeRobot, EveryDeviceGoesSilentOrIsUnpluggedAtItsOwnPath) {
  namespace fs = std::filesystem;
  sim::SimRobotConfig cfg;
  cfg.calibrate_facing_zero = false;
  cfg.camera = false;
  sim::SimRobot robot(cfg);
  sim::Sandbox box;
  robot.attach(box);
  using D = sim::FaultDevice;
  const struct {
    D device;
    const char* path;
    const sim::PtyDevice& emulator;
  } cases[] = {
      {D::I2cBoard, "/dev/ttyUSB-KEBO0", robot.i2c_board()},
      {D::UltrasonicBoard, "/dev/ttyS0", robot.ultrasonic_board()},
      {D::ContactBoard, "/dev/irs_ts_ws", robot.contact_board()},
      // The mission's wiring: the left wheel on kebO1.
      {D::LeftMotor, "/dev/kebO1", robot.kebo1()},
      {D::RightMotor, "/dev/kebO0", robot.kebo0()},
  };
  for (const auto& c : cases) {
    const std::string file = box.dev_file(c.path);
    robot.set_fault(c.device, sim::FaultKind::Silent, true);
    EXPECT_TRUE(c.emulator.silent()) << c.path;
    EXPECT_EQ(fs::read_symlink(file), c.emulator.terminal_path()) << c.path;
    robot.set_fault(c.device, sim::FaultKind::Silent, false);
    EXPECT_FALSE(c.emulator.silent()) << c.path;
    robot.set_fault(c.device, sim::FaultKind::Unplugged, true);
    EXPECT_TRUE(c.emulator.silent()) << c.path;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.path;
    robot.set_fault(c.device, sim::FaultKind::Unplugged, false);
    EXPECT_FALSE(c.emulator.silent()) << c.path;
    EXPECT_EQ(fs::read_symlink(file), c.emulator.terminal_path()) << c.path;
  }
}

}  // namespace
