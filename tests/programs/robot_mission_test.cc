// robot_mission run unchanged in the sandbox against the emulated robot (see
// mission_robot.h).
#include "tests/programs/mission_robot.h"

namespace {

using namespace mission_robot;
using namespace std::chrono_literals;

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
  // Turned on the spot: each wheel starts and stops a request after the
  // other, so the centre wanders, the more the busier the machine
  // (docs/measurements.md).
  bool turned_at_start = false;
  for (const auto& s : world.trace()) {
    if (std::fabs(s.pose.heading - 270) < 2 && std::hypot(s.pose.x - 2250, s.pose.y - 250) < 50)
      turned_at_start = true;
  }
  EXPECT_TRUE(turned_at_start);
  sim::Pose p = world.pose();
  EXPECT_LE(p.x, 2250 - 300);
  EXPECT_NEAR(p.y, 250, 20);
  EXPECT_NEAR(p.heading, 270, 3);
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

// The programs that run the waypoint route and scouting load the course map
// first: without course.csv they end with status 1 before any thread starts
// or any device is opened.
TEST_F(Mission, WithoutACourseTheMapProgramsEndBeforeAnyThread) {
  for (const char* program : {"/waypoint_mission", "/scouting_mission"}) {
    SCOPED_TRACE(program);
    sim::Sandbox sandbox;
    sandbox.attach("/dev/kebO1", left);
    sandbox.attach("/dev/kebO0", right);
    sandbox.keep_input_open();
    sandbox.start(std::string(MISSION_VARIANTS_DIR) + program);
    auto r = sandbox.wait(30s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File not open.\n");
    EXPECT_EQ(left.opens(), 0);
    EXPECT_EQ(right.opens(), 0);
  }
}

}  // namespace
