// The position estimator and the corrections at walls, on the emulated robot:
// judged by the estimate, the body's true pose and the lines printed.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>

#include "heading/test_compass.h"
#include "sensing/uss.h"
#include "tests/behaviours/behaviour_robot.h"
#include "tests/navigation/navigation_robot.h"

namespace {

using namespace navigation_test;
using namespace std::chrono_literals;

// Waits until the estimate is (x, y), to within `tolerance`.
bool settles_at(float x, float y, float tolerance = 1e-3f) {
  for (int i = 0; i < 2000; ++i) {
    if (std::fabs(current_x.load() - x) <= tolerance &&
        std::fabs(current_y.load() - y) <= tolerance)
      return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The estimator alone: figures written by hand, the heading set by hand.
// Each test writes figures on from a base of its own: `at(100)` is 100 mm
// on from where the test began.
class Estimator : public ::testing::Test {
 protected:
  void SetUp() override {
    estimator = start_estimator(&set_start);
    angle = 0;
    base = fresh_travel_figure();
    set_position(2250, 250);
  }
  void at(float mm) { coordinates_set_travel(base + mm); }
  pthread_t estimator;
  bool set_start = false;
  float base = 0;
};

TEST_F(Estimator, FollowsOnlyRealTravelAlongTheHeading) {
  EXPECT_TRUE(set_start) << "the estimator starts at (2250, 250)";
  ::testing::internal::CaptureStdout();

  at(100);
  EXPECT_TRUE(settles_at(2250, 350));
  // The same figure again, then a reaction's 0: no travel.
  at(100);
  coordinates_set_travel(0);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(settles_at(2250, 350));
  // Counted from the last figure before the 0, not from 0.
  at(130);
  EXPECT_TRUE(settles_at(2250, 380));
  // Backing off is negative travel.
  at(80);
  EXPECT_TRUE(settles_at(2250, 330));
  angle = 180;
  at(180);
  EXPECT_TRUE(settles_at(2250, 230));
  // No heading to go by: the travel waits for the next figure.
  angle = NAN;
  at(200);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(settles_at(2250, 230));
  angle = 0;
  at(210);
  EXPECT_TRUE(settles_at(2250, 260));
  angle = 90;
  at(310);
  EXPECT_TRUE(settles_at(2350, 260));

  std::this_thread::sleep_for(50ms);
  fflush(stdout);
  auto lines = lines_of(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "current_x = 2250.000000\tcurrent_y = 350.000000");
  EXPECT_EQ(lines[1], "current_x = 2250.000000\tcurrent_y = 380.000000");
  EXPECT_EQ(lines[2], "current_x = 2250.000000\tcurrent_y = 330.000000");
  EXPECT_EQ(lines[3], "current_x = 2250.000000\tcurrent_y = 230.000000");
  EXPECT_EQ(lines[4], "current_x = 2250.000000\tcurrent_y = 260.000000");
  // pi taken as 3.141592 leaves a trace of y at heading 90.
  EXPECT_EQ(lines[5].rfind("current_x = 2350.000000\tcurrent_y = 260.0000", 0), 0u) << lines[5];
}

TEST_F(Estimator, LosesNoTravelToFiguresWrittenWithoutPause) {
  ::testing::internal::CaptureStdout();
  constexpr int kWrites = 20000;
  for (int i = 1; i <= kWrites; ++i) at(0.25f * i);
  EXPECT_TRUE(settles_at(2250, 250 + 0.25f * kWrites));
  std::this_thread::sleep_for(50ms);
  fflush(stdout);
  auto lines = lines_of(::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), static_cast<size_t>(kWrites));
  EXPECT_EQ(lines.back(), "current_x = 2250.000000\tcurrent_y = 5250.000000");
}

TEST_F(Estimator, SleepsWhileTheFigureStaysTheSame) {
  at(1);
  std::this_thread::sleep_for(50ms);
  clockid_t clock;
  ASSERT_EQ(pthread_getcpuclockid(estimator, &clock), 0);
  auto cpu_ms = [&] {
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
  };
  double before = cpu_ms();
  std::this_thread::sleep_for(1s);
  // A thread that polls uses whatever share of a core it gets, hundreds of
  // milliseconds in this second even on a busy machine.
  EXPECT_LT(cpu_ms() - before, 30);
  // And it still wakes for the next figure.
  float y = current_y.load();
  at(11);
  EXPECT_TRUE(settles_at(current_x.load(), y + 10));
}

// --- the contact reactions and the corner fix on the emulated robot ------

class Correction : public NavigationRobot {
 protected:
  // Where the body has gone since `from`, along `heading` (mm).
  static double along(const sim::Pose& from, const sim::Pose& to, double heading) {
    double r = heading * M_PI / 180;
    return (to.x - from.x) * std::sin(r) + (to.y - from.y) * std::cos(r);
  }
};

struct FrontCase {
  const char* what;
  const char* course;
  sim::Pose start;
  float sx, sy;  // the estimate set at the wall, before the back-off
  float x, y;    // the estimate once the robot has backed off
};

void PrintTo(const FrontCase& c, std::ostream* os) {
  *os << c.what;
}

class FrontContact : public Correction, public ::testing::WithParamInterface<FrontCase> {};

// The estimator's first line during the back-off: the set coordinate less
// the first count or two of travel.
std::pair<float, float> first_position(const std::string& out) {
  float x = NAN, y = NAN;
  sscanf(out.c_str(), "current_x = %f\tcurrent_y = %f", &x, &y);
  return {x, y};
}

TEST_P(FrontContact, SnapsToTheWallOfTheOwnSquareAndBacksOff) {
  const FrontCase& c = GetParam();
  course(c.course);
  start_at(c.start);
  std::string out = printed(
      [&] { EXPECT_EQ(coordinates_touch_center(15, static_cast<float>(c.start.heading)), 0); });
  sim::Pose end = world.pose();
  // The body backs off 50 mm along its heading (the brakes let it coast a
  // little further).
  EXPECT_NEAR(along(c.start, end, c.start.heading), -50, 6);
  auto [fx, fy] = first_position(out);
  EXPECT_NEAR(fx, c.sx, 2.5) << out.substr(0, 80);
  EXPECT_NEAR(fy, c.sy, 2.5) << out.substr(0, 80);
  EXPECT_NEAR(current_x.load(), c.x, 6);
  EXPECT_NEAR(current_y.load(), c.y, 6);
  EXPECT_EQ(encoder_dis.load(), 0) << "the reaction ends with no travel";
}

// Estimates after the back-off worked by hand: the set coordinate less 50 mm
// along the heading (cos 44.9 = 0.7083, sin 44.9 = 0.7059, cos 10 = 0.9848,
// sin 10 = 0.1736).
INSTANTIATE_TEST_SUITE_P(
    Walls, FrontContact,
    ::testing::Values(
        FrontCase{"facing +x at 860, wall on the +x side of column 1: 865",
                  "1,2,0,1\n",
                  {860, 1200, 90},
                  865,
                  1200,
                  815,
                  1200},
        FrontCase{"the wall one square further: no snap",
                  "1,2,0,0\n2,2,0,1\n",
                  {860, 1200, 90},
                  860,
                  1200,
                  810,
                  1200},
        FrontCase{"heading 44.9 counts as +y",
                  "2,1,1,1\n",
                  {1200, 860, 44.9},
                  1200,
                  865,
                  1164.7f,
                  829.6f},
        FrontCase{
            "heading 45 counts as +x", "2,1,1,1\n", {1200, 860, 45}, 1365, 860, 1329.6f, 824.6f},
        FrontCase{
            "heading 350 counts as +y", "2,1,1,1\n", {1200, 860, 350}, 1200, 865, 1208.7f, 815.8f},
        FrontCase{"facing -y", "2,1,0,0,1\n", {1200, 640, 180}, 1200, 635, 1200, 685},
        FrontCase{"facing -x", "2,2,0,0,0,1\n", {1160, 1200, 270}, 1135, 1200, 1185, 1200}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(Correction, SideContactBacksOffAndTurnsBackToTheLeg) {
  course("");
  // Turned 12 degrees off the leg's heading by the touch.
  start_at({1000, 1000, 102});
  std::string out = printed([] { coordinates_touch_side(15, 90); });
  sim::Pose end = world.pose();
  EXPECT_LT(heading_gap(end.heading, 90), 4) << end.heading;
  EXPECT_NEAR(std::hypot(end.x - 1000, end.y - 1000), 50, 8);
  EXPECT_LT(end.x, 1000 - 40) << "backed off against the leg's heading";
  // The estimate follows the back-off along the headings the body had.
  EXPECT_NEAR(current_x.load(), end.x, 8);
  EXPECT_NEAR(current_y.load(), end.y, 8);
  EXPECT_EQ(encoder_dis.load(), 0);
  EXPECT_NE(out.find("current_x = "), std::string::npos);
}

// A side contact while the heading service has no reading (the I2C board
// out for a moment): the back-off drives blind, the turn back to the leg's
// heading waits on the spot until readings are back (1 s after the
// back-off has braked), then turns the 12 degrees the touch left it off.
class BlindRealign : public behaviour_test::Robot {};

TEST_F(BlindRealign, SideContactTurnsBackOnceReadingsAreBack) {
  using behaviour_test::Compass;
  using behaviour_test::turn_between;
  compass = Compass::Lost;
  place({.x = 1000, .y = 1000, .heading = 102});
  const int64_t placed = sim::now_us();
  std::atomic<bool> done{false};
  std::atomic<int64_t> back_at{0};
  const int stops = left.count_requests(0x08);
  std::thread readings([&] {
    // The back-off ends with a stop request.
    while (!done && left.count_requests(0x08) == stops) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(1s);
    back_at = sim::now_us();
    compass = Compass::Body;
  });
  ::testing::internal::CaptureStdout();
  // The reaction takes about 16 s on a quiet machine, up to 21 s for the
  // 32-bit build under its emulator beside other tests.
  live([] { coordinates_touch_side(15, 90); }, 40s);
  ::testing::internal::GetCapturedStdout();
  done = true;
  readings.join();

  ASSERT_GT(back_at.load(), 0);
  double blind_turn = 0;
  for (const auto& s : world.trace())
    if (s.t_us >= placed && s.t_us < back_at)
      blind_turn = std::max(blind_turn, std::fabs(turn_between(s.pose.heading, 102)));
  EXPECT_LT(blind_turn, 2) << "no turn without a reading";
  sim::Pose end = world.pose();
  EXPECT_LT(std::fabs(turn_between(end.heading, 90)), 4) << "turned back to the leg: " << end.heading;
  EXPECT_NEAR(std::hypot(end.x - 1000, end.y - 1000), 50, 10) << "backed off 50 mm";
}

struct CornerCase {
  const char* what;
  const char* course;
  sim::Pose start;
  int u0, u1;
  int result;
  double faces;  // heading turned to (when result is 0)
  float x, y;    // the estimate afterwards
};

void PrintTo(const CornerCase& c, std::ostream* os) {
  *os << c.what;
}

class CornerFix : public Correction, public ::testing::WithParamInterface<CornerCase> {};

TEST_P(CornerFix, FacesTheCornerAndSetsBothCoordinatesFromTheRanges) {
  const CornerCase& c = GetParam();
  course(c.course);
  start_at(c.start);
  uss[0] = c.u0;
  uss[1] = c.u1;
  int sent = control_requests();
  EXPECT_EQ(coordinates_correct(), c.result);
  sim::Pose end = world.pose();
  if (c.result == 0) {
    // The wheels keep turning through the pauses of the turn.
    EXPECT_LT(heading_gap(end.heading, c.faces), 5) << end.heading;
  } else {
    EXPECT_EQ(control_requests(), sent) << "no corner in reach: no motion";
  }
  EXPECT_FLOAT_EQ(current_x.load(), c.x);
  EXPECT_FLOAT_EQ(current_y.load(), c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, CornerFix,
    ::testing::Values(
        // All four sides in reach: the first corner, facing +y with +x on the
        // right. y = 2 * 500 + 35 - 200; x = (3 + 1) * 500 + 95 - 600.
        CornerCase{"all four in reach: faces heading 0",
                   "2,1,1,0,1,1\n3,1,0,1\n",
                   {1200, 700, 20},
                   20,
                   60,
                   0,
                   0,
                   1495,
                   835},
        // +y gives no distance: facing +x with -y on the right. x = (3 + 1) *
        // 500 + 35 - 300 = 1735; the y lookup is made from the new x, in
        // column 3 where the -y wall is the own side: y = (1 - 0) * 500 - 95
        // + 400 = 805 (from the old x it would be 305).
        CornerCase{"facing +x, the second lookup from the new x",
                   "2,1,2,0,0\n3,1,0,1,1\n2,0,0,0,1\n",
                   {1200, 700, 60},
                   30,
                   40,
                   0,
                   90,
                   1735,
                   805},
        // +x gives no distance: facing -y with -x on the right. y = (1 - 0) *
        // 500 - 35 + 200 = 665; x = (2 - 1) * 500 - 95 + 600 = 1005.
        CornerCase{"facing -y",
                   "2,1,2,2,1,0\n1,1,0,0,0,1\n",
                   {1200, 700, 200},
                   20,
                   60,
                   0,
                   180,
                   1005,
                   665},
        // +x and -y give no distance: facing -x with +y on the right. x = (2 -
        // 0) * 500 - 35 + 300 = 1265; y = (2 + 0) * 500 + 95 - 400 = 695.
        CornerCase{"facing -x",
                   "2,1,1,2,2,1\n",
                   {1200, 700, 250},
                   30,
                   40,
                   0,
                   270,
                   1265,
                   695},
        CornerCase{
            "only +y and -y in reach", "2,1,1,2,1,2\n", {1200, 700, 20}, 20, 60, -1, 0, 1200, 700},
        CornerCase{"a wall three squares off is out of reach",
                   "2,1,1,0,2,2\n3,1,0,0\n4,1,0,0\n5,1,0,1\n",
                   {1200, 700, 20},
                   20,
                   60,
                   -1,
                   0,
                   1200,
                   700}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
