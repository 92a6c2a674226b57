// robot_mission against devices that go wrong while it runs, on the emulated
// robot (see tests/programs/mission_robot.h). Each test states what the robot
// does and holds it to that by the body's true path and the program's output.
#include <filesystem>

#include "tests/programs/mission_robot.h"

namespace {

using namespace mission_robot;
using namespace std::chrono_literals;

// The gap between two headings, 0-180 degrees.
double gap(double a, double b) {
  return std::fabs(std::fmod(a - b + 540.0, 360.0) - 180.0);
}

class MissionFaults : public Mission {
 protected:
  // Starts the program and the patrol, and returns once the first turn (from
  // heading 0 round to 270) is under way.
  void start_patrol_and_wait_for_the_turn() {
    attach_all();
    box.input("\n\n");
    box.input_after("OK!!", "\n");
    box.keep_input_open();
    box.start("robot_mission");
    put_down_after_calibration(0.5);
    ASSERT_TRUE(box.wait_for_output("OK!!", 20s));
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (gap(world.pose().heading, 0.5) < 20 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_GE(gap(world.pose().heading, 0.5), 20) << "the turn has not begun";
  }
  // Waits until the robot is `mm` along the first leg (along -x from 2250).
  bool wait_for_the_first_leg(double mm, std::chrono::seconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (world.pose().x > 2250 - mm && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return world.pose().x <= 2250 - mm;
  }
};

// No target colour file: the ball finder ends the whole program with status
// 255 as it starts, and the robot never drives (its motors are at most
// opened).
TEST_F(MissionFaults, BallFinderWithoutItsTargetFileEndsTheMissionBeforeItDrives) {
  std::filesystem::remove(box.workdir() + "/target_color.txt");
  attach_all();
  box.input("\n\n");
  box.input_after("OK!!", "\n");
  box.keep_input_open();
  auto r = box.run("robot_mission", 30s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_EQ(r.out.find("OK!!"), std::string::npos);
  for (const auto* m : {&left, &right}) {
    Bytes c = codes(*m);
    ASSERT_LE(c.size(), kOpenedOnly.size());
    EXPECT_EQ(c, Bytes(kOpenedOnly.begin(), kOpenedOnly.begin() + c.size()));
  }
  sim::Pose p = world.pose();
  EXPECT_NEAR(p.x, 2250, 1);
  EXPECT_NEAR(p.y, 250, 1);
}

// The left wheel's controller answers a wrong code for a while in the first
// turn: each such exchange is reported ("ReqCode") and its reading is lost,
// the turn goes on, still ends at 270, and the first leg follows.
TEST_F(MissionFaults, MotorAnsweringAWrongCodeForAWhile) {
  start_patrol_and_wait_for_the_turn();
  left.set_fault(sim::MotorController::Fault::WrongCode, 200);
  ASSERT_TRUE(wait_for_the_first_leg(200, 40s)) << "no first leg";
  auto r = box.wait(1ms);
  EXPECT_NE(r.err.find("ReqCode: Invalid request code\n"), std::string::npos);
  EXPECT_NE(r.out.find("前進します。\n"), std::string::npos);
  sim::Pose p = world.pose();
  EXPECT_LT(gap(p.heading, 270), 4);
  EXPECT_NEAR(p.y, 250, 100);  // along -x from where it turned
}

// The total turn of the body over `span`, clockwise positive.
double turn_over(sim::World& world, std::chrono::milliseconds span) {
  double turned = 0, last = world.pose().heading;
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    double h = world.pose().heading;
    turned += std::fmod(h - last + 540.0, 360.0) - 180.0;
    last = h;
  }
  return turned;
}

// The I2C board pulled out for good in the first turn: every heading reading
// fails from then on (each reported), the turn goes on at its last measured
// error and never ends, so the robot spins on the spot and never starts the
// first leg (until the patrol's time limit).
TEST_F(MissionFaults, I2cBoardUnpluggedForGoodInTheFirstTurn) {
  start_patrol_and_wait_for_the_turn();
  box.remove("/dev/ttyUSB-KEBO0");
  board.set_silent(true);
  board.hang_up();
  sim::Pose at = world.pose();
  double turned = turn_over(world, 8s);
  sim::Pose p = world.pose();
  auto r = box.wait(1ms);
  EXPECT_GT(std::fabs(turned), 360) << "spun on";
  EXPECT_LT(std::hypot(p.x - at.x, p.y - at.y), 50) << "on the spot";
  EXPECT_EQ(r.out.find("前進します。"), std::string::npos);
  EXPECT_NE(r.err.find("ERROR: compassGetAngle(compass.cc:162): i2cRead: failure\n"),
            std::string::npos);
}

// The contact board stops answering in the first leg: the main thread waits
// in its contact read, nothing more is sent to the wheels, and they keep the
// last speeds they were sent: the robot drives on blind, metres in a few
// seconds, until something stops it.
TEST_F(MissionFaults, ContactBoardThatStopsAnsweringInTheFirstLeg) {
  start_patrol_and_wait_for_the_turn();
  ASSERT_TRUE(wait_for_the_first_leg(100, 40s));
  contacts.set_fault(sim::ContactBoard::Fault::Silent);
  std::this_thread::sleep_for(500ms);  // the step under way finishes
  size_t sent = left.requests().size() + right.requests().size();
  sim::Pose at = world.pose();
  std::this_thread::sleep_for(4s);
  sim::Pose p = world.pose();
  auto r = box.wait(1ms);
  EXPECT_EQ(left.requests().size() + right.requests().size(), sent) << "the wheels were left alone";
  EXPECT_TRUE(left.wheel().started);
  EXPECT_TRUE(right.wheel().started);
  EXPECT_GT(std::hypot(p.x - at.x, p.y - at.y), 1000) << "drove on";
}

}  // namespace
