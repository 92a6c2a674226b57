// robot_mission against devices that go wrong while it runs, on the emulated
// robot (see tests/programs/mission_robot.h). Each test states what the robot
// does and holds it to that by the body's true path and the program's output.
#include <filesystem>
#include <optional>

#include "sim/tools/tool_calls.h"
#include "tests/programs/mission_robot.h"
#include "tests/support/angles.h"

namespace {

using namespace mission_robot;
using namespace std::chrono_literals;

// The gap between two headings, 0-180 degrees.
double gap(double a, double b) { return test_support::heading_gap(a, b); }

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
    turned += test_support::turn_between(h, last);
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
  contacts.set_silent(true);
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

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Polls `done` every 10 ms until it holds or `within` has passed.
template <class F>
bool wait_until(F done, std::chrono::seconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return done();
}

// The camera hangs as the robot turns to 270 for treasure 3 and answers
// again 4 s after the turn has ended (within the capture's 10 s bound): the
// patrol waits on the spot for the capture, then the picture is written and
// uploaded whole, and the 100 mm leg along 270 follows.
TEST_F(MissionFaults, CameraThatAnswersLateAtATreasure) {
  start_patrol_and_wait_for_the_turn();
  auto legs_begun = [&] {
    std::string out = box.output();
    int n = 0;
    for (size_t at = out.find("前進します。"); at != std::string::npos;
         at = out.find("前進します。", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return legs_begun() >= 2; }, 60s)) << "no second leg";
  ASSERT_TRUE(wait_until([&] { return gap(world.pose().heading, 0) > 20; }, 60s))
      << "no turn after the second leg";
  box.set_tool_fault("camera_hang", true);
  ASSERT_TRUE(wait_until([&] { return gap(world.pose().heading, 270) < 3; }, 30s));
  std::this_thread::sleep_for(500ms);  // the turn's last steps and the brake
  sim::Pose stood = world.pose();
  std::this_thread::sleep_for(3500ms);
  sim::Pose still = world.pose();
  double released = wall_now();
  box.set_tool_fault("camera_hang", false);

  auto upload = [&]() -> std::optional<sim::ToolCall> {
    for (const auto& c : sim::parse_tool_calls(box.tools_log()))
      if (c.command == "python sshsample.py treasure_3.jpg") return c;
    return std::nullopt;
  };
  ASSERT_TRUE(wait_until([&] { return upload().has_value(); }, 20s)) << "no upload";
  ASSERT_TRUE(wait_until([&] { return world.pose().x < still.x - 80; }, 20s)) << "no next leg";
  auto r = box.wait(1ms);

  EXPECT_LT(std::hypot(still.x - stood.x, still.y - stood.y), 5) << "waited on the spot";
  std::optional<sim::ToolCall> capture;
  for (const auto& c : sim::parse_tool_calls(box.tools_log()))
    if (c.command == "uvccapture -otreasure_3.jpg -x320 -y240 -q100") capture = c;
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->result, "wrote floor.jpg");
  EXPECT_GE(capture->t, released);
  EXPECT_EQ(upload()->result, pictures::sent(camera));
  EXPECT_GE(upload()->t, capture->t);
  // (The ball finder's capture caught in the hang may have been given up.)
  EXPECT_EQ(r.err.find("treasure_3.jpg -x320 -y240 -q100\" did not end"), std::string::npos)
      << "the treasure's capture was not given up";
  sim::Pose p = world.pose();
  EXPECT_LT(gap(p.heading, 270), 5);
  EXPECT_NEAR(p.y, still.y, 30) << "along 270";
}

}  // namespace
