// The patrol on the emulated robot: its turns, legs and contact reactions,
// judged by the body's true path, the messages and the controllers' wire.
#include "behaviours/junkai.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/build_dirs.h"
#include "sim/tools/tool_calls.h"
#include "tests/behaviours/behaviour_robot.h"

namespace behaviour_test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string kAhead = "前進します。\n";
const std::string kFrontMsg = "正面の壁に衝突したので後退します。\n";
const std::string kLeftMsg = "左の壁に衝突したので後退して向きを変えます。\n";
const std::string kRightMsg = "右の壁に衝突したので後退して向きを変えます。\n";

// ---------------------------------------------------------------------------
// Contact reactions on a 600 mm leg along heading 90 (+x), bumped at x = 300.

struct Reaction {
  const char* name;
  std::vector<int> sensors;
  std::string messages;
  bool leg_ends;     // at the back-off (else it drives on to 600 mm net)
  double peak_turn;  // largest turn off the leg's heading (signed)
  double backed;     // mm along x from the furthest point to the furthest back
};

void PrintTo(const Reaction& c, std::ostream* os) {
  *os << c.name;
}

class ContactReaction : public Robot, public ::testing::WithParamInterface<Reaction> {};

TEST_P(ContactReaction, OnALeg) {
  const Reaction& c = GetParam();
  place({.x = 0, .y = 0, .heading = 90});
  bump_when(c.sensors, [](const sim::Pose& p) { return p.x >= 300; });
  CaptureStdout();
  live([] { straight_ts(600, 90); });
  std::string out = GetCapturedStdout();
  stop_bumps();

  EXPECT_EQ(out, kAhead + c.messages);
  sim::Pose end = world.pose();
  // Every reaction keeps to the leg's heading in the end.
  EXPECT_NEAR(turn_between(end.heading, 90), 0, 4);

  double peak = 0, furthest = 0, back = 1e9;
  for (const auto& p : path()) {
    if (back == 1e9 && p.x >= furthest) {
      furthest = p.x;
      continue;
    }
    back = std::min(back, p.x);
    double t = turn_between(p.heading, 90);
    if (std::fabs(t) > std::fabs(peak)) peak = t;
  }
  EXPECT_NEAR(furthest, 300, 25) << "bumped at x = 300";
  EXPECT_NEAR(peak, c.peak_turn, 3);
  // Each back-off ends within 10 mm of its 100.
  EXPECT_NEAR(furthest - back, c.backed, c.sensors.size() == 2 && !c.leg_ends ? 22 : 12);
  if (c.leg_ends) {
    EXPECT_NEAR(end.x, back, 2);
  } else {
    EXPECT_GE(end.x, 560);
    EXPECT_LE(end.x, 610);
  }
  // The leg ends braked on both wheels.
  for (const auto* m : {&left, &right}) EXPECT_EQ(codes(*m).back(), 0x08);
}

const Reaction kReactions[] = {
    // The leg ends after backing off 100 mm; no turn.
    {"Front", {kFront}, kFrontMsg, true, 0, 100},
    // Backs off, turns 20 to the right, drives on to the leg's net 600 mm.
    {"Left", {kLeft}, kLeftMsg, false, 20, 100},
    {"Right", {kRight}, kRightMsg, false, -20, 100},
    // Left, then right, on one snapshot: two back-offs, the second at 110
    // (100 sin 110 along x), turning +20 then -20.
    {"BothSides", {kLeft, kRight}, kLeftMsg + kRightMsg, false, 20, 194},
    // The front reaction alone.
    {"FrontWithLeft", {kFront, kLeft}, kFrontMsg, true, 0, 100},
    {"FrontWithRight", {kFront, kRight}, kFrontMsg, true, 0, 100},
};
INSTANTIATE_TEST_SUITE_P(Patrol, ContactReaction, ::testing::ValuesIn(kReactions),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Turn targets. The heading service publishes 0 up to 280: a target in
// [280, 360) is turned to the nearest end of that range.

TEST(RotateTarget, BroughtIntoRangeAndIntoThePublishedHeadings) {
  const struct {
    float target, turned;
  } cases[] = {
      {375, 15},     {-10, 0}, {360, 0}, {0, 0},      {279.5f, 279.5f}, {280, 279}, {290, 279},
      {319.9f, 279}, {320, 0}, {350, 0}, {359.9f, 0}, {-80, 279},       {270, 270}, {-350, 10},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(rotate_target(c.target), c.turned) << c.target;
}

struct Turn {
  const char* name;
  Compass compass;
  double from;    // body heading
  float target;   // asked of rotate()
  double lo, hi;  // where the body ends, degrees (lo may be negative)
};

void PrintTo(const Turn& c, std::ostream* os) {
  *os << c.name;
}

class TurnOnTheSpot : public Robot, public ::testing::WithParamInterface<Turn> {};

TEST_P(TurnOnTheSpot, EndsNearTheTarget) {
  const Turn& c = GetParam();
  compass = c.compass;
  place({.x = 0, .y = 0, .heading = c.from});
  live([&] { rotate(c.target); }, 20s);
  double h = world.pose().heading;
  double mid = (c.lo + c.hi) / 2;
  EXPECT_LE(std::fabs(turn_between(h, mid)), (c.hi - c.lo) / 2) << h;
  // Turned on the spot, and braked.
  EXPECT_LT(std::hypot(world.pose().x, world.pose().y), 15);
  for (const auto* m : {&left, &right}) EXPECT_EQ(codes(*m).back(), 0x08);
}

const Turn kTurns[] = {
    // 355 + 20 across north.
    {"Past360", Compass::Body, 355, 375, 14, 16},
    {"Minus10", Compass::Body, 10, -10, -1, 1},
    // Through the heading service: 290 (a left contact on a leg at 270,
    // body 261) ends at 279, body (9 * 278 + 180) / 10 = 268.2 to 269.1.
    {"LeftOffALegAt270", Compass::True, 261, 290, 268, 269.5},
    // A right contact at 10: 350 ends at 0 (published 0 to 1).
    {"RightOffALegAt10", Compass::True, 10, -10, -0.5, 1.2},
    {"To345", Compass::True, 10, 345, -0.5, 1.2},
};
INSTANTIATE_TEST_SUITE_P(Patrol, TurnOnTheSpot, ::testing::ValuesIn(kTurns),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The reactions' turns through the heading service on a leg at 270 and at
// 10: each ends, and the leg goes on to its end.

struct MappedReaction {
  const char* name;
  Compass compass;
  int sensor;
  double leg_heading;       // published
  double body;              // body heading that publishes it
  double peak_lo, peak_hi;  // body heading the turn reached
};

void PrintTo(const MappedReaction& c, std::ostream* os) {
  *os << c.name;
}

class MappedContact : public Robot, public ::testing::WithParamInterface<MappedReaction> {};

TEST_P(MappedContact, TurnEndsAndTheLegGoesOn) {
  const MappedReaction& c = GetParam();
  compass = c.compass;
  place({.x = 0, .y = 0, .heading = c.body});
  bump_when({c.sensor}, [](const sim::Pose& p) { return std::hypot(p.x, p.y) >= 150; });
  CaptureStdout();
  live([&] { straight_ts(400, c.leg_heading); });
  std::string out = GetCapturedStdout();
  stop_bumps();
  EXPECT_EQ(out, kAhead + (c.sensor == kLeft ? kLeftMsg : kRightMsg));
  double peak = c.body;
  for (double h : headings())
    if (std::fabs(turn_between(h, c.body)) > std::fabs(turn_between(peak, c.body))) peak = h;
  double mid = (c.peak_lo + c.peak_hi) / 2;
  EXPECT_LE(std::fabs(turn_between(peak, mid)), (c.peak_hi - c.peak_lo) / 2) << peak;
  EXPECT_NEAR(turn_between(world.pose().heading, c.body), 0, 4);
}

const MappedReaction kMappedReactions[] = {
    {"LeftAt270", Compass::True, kLeft, 270, 261, 267.5, 270},
    {"RightAt10", Compass::True, kRight, 10, 10, -1.5, 1.5},
    // The simulator's compass: body 270 publishes 270; the turn ends at 278.
    {"LeftAt270Simulated", Compass::MappedBack, kLeft, 270, 270, 277.5, 281},
};
INSTANTIATE_TEST_SUITE_P(Patrol, MappedContact, ::testing::ValuesIn(kMappedReactions),
                         [](const auto& info) { return std::string(info.param.name); });

// A left contact while the heading service has no reading (NaN, the I2C
// board out) on a leg at 90: the back-off drives blind, the turn away aims at
// the leg's own heading + 20 and waits on the spot until readings are back
// (1 s after the back-off), then ends at 110, and the leg drives on to its
// net 600 mm along 90.
TEST_F(Robot, SideContactWithoutAHeadingTurnsFromTheLegsHeadingOnceReadingsAreBack) {
  compass = Compass::Lost;
  place({.x = 0, .y = 0, .heading = 90});
  bump_when({kLeft}, [](const sim::Pose& p) { return p.x >= 300; });
  std::atomic<bool> done{false};
  std::atomic<int64_t> back_at{0};
  const int64_t placed = sim::now_us();
  std::thread readings([&] {
    while (!done && world.pose().x < 300) std::this_thread::sleep_for(1ms);
    double furthest = 0;
    for (double x; !done && (x = world.pose().x) > furthest - 80; std::this_thread::sleep_for(1ms))
      furthest = std::max(furthest, x);
    std::this_thread::sleep_for(1s);
    back_at = sim::now_us();
    compass = Compass::Body;
  });
  CaptureStdout();
  live([] { straight_ts(600, 90); }, 40s);
  std::string out = GetCapturedStdout();
  done = true;
  readings.join();
  stop_bumps();

  EXPECT_EQ(out, kAhead + kLeftMsg);
  ASSERT_GT(back_at.load(), 0) << "the readings never came back";
  // No turn while there was no reading; then one to 110 (within the
  // turn's 1 degree and the overshoot of a step).
  double peak_blind = 90, peak = 90;
  for (const auto& s : world.trace()) {
    if (s.t_us < placed) continue;
    double t = turn_between(s.pose.heading, 90);
    if (s.t_us < back_at && std::fabs(t) > std::fabs(turn_between(peak_blind, 90)))
      peak_blind = s.pose.heading;
    if (std::fabs(t) > std::fabs(turn_between(peak, 90))) peak = s.pose.heading;
  }
  EXPECT_NEAR(turn_between(peak_blind, 90), 0, 2);
  EXPECT_NEAR(turn_between(peak, 110), 0, 3);
  sim::Pose end = world.pose();
  EXPECT_NEAR(turn_between(end.heading, 90), 0, 4);
  EXPECT_GE(end.x, 560);
  EXPECT_LE(end.x, 610);
}

// ---------------------------------------------------------------------------
// The route and its run limit, on a clock that says what the test wants.

std::vector<int64_t> clock_script;
size_t clock_reads = 0;
int64_t scripted_clock() {
  int64_t t = clock_script[std::min(clock_reads, clock_script.size() - 1)];
  ++clock_reads;
  return t;
}

// The photographs go to the stand-in commands, from a working directory of
// the test's own.
class Route : public Robot {
 protected:
  void SetUp() override {
    Robot::SetUp();
    clock_reads = 0;
    junkai_now_us = scripted_clock;
    char dir_template[] = "/tmp/junkai_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setenv("PATH", (std::string(sim::build::kToolsDir) + ":" + getenv("PATH")).c_str(), 1);
    setenv("SIM_TOOLS_LOG", (dir + ".log").c_str(), 1);
    unsetenv("SIM_CAMERA");
  }
  void TearDown() override {
    junkai_now_us = saved_;
    [[maybe_unused]] int rc = chdir("/");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove(dir + ".log", ec);
    Robot::TearDown();
  }
  std::vector<std::string> commands() const {
    std::ifstream f(dir + ".log");
    std::stringstream ss;
    ss << f.rdbuf();
    std::vector<std::string> out;
    for (const auto& c : sim::parse_tool_calls(ss.str())) out.push_back(c.command);
    return out;
  }
  std::string dir;
  // Reads: the start, then one before each step.
  int run(std::vector<int64_t> script) {
    clock_script = std::move(script);
    int result = -1;
    CaptureStdout();
    live([&] { result = junkai(); });
    out = GetCapturedStdout();
    return result;
  }
  std::string out;

 private:
  int64_t (*saved_)() = junkai_now_us;
};

TEST_F(Route, LimitReachedAtTheFirstLookStopsBeforeAnyStep) {
  place({.x = 2250, .y = 250, .heading = 0});
  auto before = codes(left);
  EXPECT_EQ(run({1000, 181'000'000}), 0);
  EXPECT_EQ(out, "3分経過");
  EXPECT_EQ(codes(left), before);  // nothing sent
  EXPECT_EQ(clock_reads, 2u);
}

TEST_F(Route, LimitLookedAtBeforeEachStepExactlyAt180Seconds) {
  place({.x = 2250, .y = 250, .heading = 0});
  // 179.999999 s at the first look: step 1; 180 s at the second: stop.
  EXPECT_EQ(run({0, 179'999'999, 180'000'000}), 0);
  EXPECT_EQ(out, "3分経過");
  EXPECT_NEAR(turn_between(world.pose().heading, 270), 0, 1.5);
  EXPECT_LT(std::hypot(world.pose().x - 2250, world.pose().y - 250), 15);
}

TEST_F(Route, FirstSixStepsDriveTheCourseAndPhotographTreasure3) {
  place({.x = 2250, .y = 250, .heading = 0});
  // The limit comes before step 7 (the 100 mm leg).
  EXPECT_EQ(run({0, 0, 0, 0, 0, 0, 0, 180'000'000}), 0);
  EXPECT_EQ(out, kAhead + kAhead + "3分経過");
  EXPECT_EQ(commands(), (std::vector<std::string>{"uvccapture -otreasure_3.jpg -x320 -y240 -q100",
                                                  "python sshsample.py treasure_3.jpg"}));
  sim::Pose end = world.pose();
  EXPECT_NEAR(end.x, 1250, 25);
  EXPECT_NEAR(end.y, 1750, 25);
  EXPECT_NEAR(turn_between(end.heading, 270), 0, 1.5);
  // The first leg: 1000 mm along -x, to the corner at (1250, 250).
  bool corner = false;
  for (const auto& p : path())
    if (std::hypot(p.x - 1250, p.y - 250) < 25) corner = true;
  EXPECT_TRUE(corner);
}

}  // namespace
}  // namespace behaviour_test
