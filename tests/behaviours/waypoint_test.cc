// Legs of the waypoint route on the emulated robot: the turn rule, the 7 mm
// band, legs that only turn, and the contacts met on the way, each touched on
// the contact board when the body reaches a place and let go once it has
// backed away. Judged by the body's true path, the estimate, the requests
// the wheels got and the lines printed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "behaviours/controller.h"
#include "behaviours/run_absolute.h"
#include "tests/navigation/navigation_robot.h"

namespace {

using namespace navigation_test;
using Exchange = sim::MotorController::Exchange;

constexpr uint8_t kClear = 0x00, kControl = 0x01, kStatus = 0x02, kStop = 0x08;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// How far `value` is short of the target along the leg's way (negative
// past it): the ways are 90 and 0 up, 270 and 180 down.
double short_of(float target, float heading, double value) {
  return heading == 0 || heading == 90 ? target - value : value - target;
}

class Waypoint : public NavigationRobot {
 protected:
  // Pauses of 60 ms or more between two requests to the left wheel.
  static int pauses(const std::vector<Exchange>& log) {
    int n = 0;
    for (size_t i = 1; i < log.size(); ++i)
      if (log[i].t_us - log[i - 1].t_us >= 60000) ++n;
    return n;
  }
  // The request codes a wheel got last, oldest first.
  static std::vector<uint8_t> last_codes(const std::vector<Exchange>& log, size_t n) {
    std::vector<uint8_t> codes;
    for (size_t i = log.size() > n ? log.size() - n : 0; i < log.size(); ++i)
      codes.push_back(log[i].request[0]);
    return codes;
  }
};

struct TurnCase {
  float heading;
  double from;
  bool turns;
};

void PrintTo(const TurnCase& c, std::ostream* os) {
  *os << c.heading << " from " << c.from;
}

class TurnRule : public Waypoint, public ::testing::WithParamInterface<TurnCase> {};

// An axis code other than 0 and 1: the leg only turns.
TEST_P(TurnRule, TurnsWhenThePlainDifferenceIsFiveTo355) {
  const TurnCase& c = GetParam();
  course("");
  start_at({1000, 1000, c.from});
  left.clear_exchanges();
  std::string out = printed([&] { run_absolute(2, 1000, c.heading); });
  auto log = left.exchanges();
  sim::Pose end = world.pose();
  if (!c.turns) {
    EXPECT_TRUE(log.empty()) << "no request at all";
    EXPECT_EQ(end.heading, c.from);
    return;
  }
  // The wheels keep turning through the pauses: the body may end a few
  // degrees past the band.
  EXPECT_LT(heading_gap(end.heading, c.heading), 5)
      << "turned to " << c.heading << ", at " << end.heading;
  EXPECT_GE(pauses(log), 2) << "the turn ends with its second 60 ms pause in the band";
  // Braked, then the counter rebased.
  EXPECT_EQ(last_codes(log, 3), (std::vector<uint8_t>{kStop, kStatus, kClear}));
  EXPECT_LT(std::hypot(end.x - 1000, end.y - 1000), 15) << "on the spot, no leg driven";
  EXPECT_EQ(out.find("ts "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Headings, TurnRule,
                         ::testing::Values(TurnCase{270, 266, false}, TurnCase{270, 265, true},
                                           TurnCase{0, 356, false}, TurnCase{0, 355, true},
                                           TurnCase{90, 0, true}),
                         [](const auto& info) {
                           return "To" + std::to_string(static_cast<int>(info.param.heading)) +
                                  "From" + std::to_string(static_cast<int>(info.param.from));
                         });

TEST_F(Waypoint, CoordinateWithin7MmOnlyTurns) {
  course("");
  start_at({1000, 1000, 0});
  // Along y, 6.9 mm short of the target, facing the wrong way: only the turn.
  std::string out = printed([] { run_absolute(1, 1006.9f, 90); });
  sim::Pose end = world.pose();
  EXPECT_LT(heading_gap(end.heading, 90), 5);
  EXPECT_LT(std::hypot(end.x - 1000, end.y - 1000), 15);
  EXPECT_NEAR(current_y.load(), 1000, 3);
  // Along x, heading held, 6.9 mm short of it and 26 mm past it (an
  // estimate that drifted on the leg before): nothing at all. Driving on
  // would carry the robot away from the target for good.
  int sent = control_requests();
  run_absolute(0, static_cast<float>(current_x.load() + 6.9), 90);
  run_absolute(0, static_cast<float>(current_x.load() - 26), 90);
  EXPECT_EQ(control_requests(), sent);
}

TEST_F(Waypoint, LegEndsOnceTheEstimateIsWithin7Mm) {
  const struct {
    const char* what;
    sim::Pose start;
    int axis;
    float target, heading;
    // How far the estimate and the body may go past the target (mm): the
    // leg reads the estimate once a pass, the estimator follows a moment
    // later, and the brakes let the body coast. The faster the robot
    // arrives, the further (a loaded machine slows the passes too).
    double past;
  } cases[] = {
      // Starts at full speed for 7.5 mm.
      {"7.5 mm is still a leg", {900, 1000, 270}, 0, 892.5f, 270, 100},
      {"along -x, shorter than the target coordinate", {900, 1000, 270}, 0, 650, 270, 40},
      {"along +y", {1000, 300, 0}, 1, 550, 0, 40},
      // The run would settle at a distance equal to the coordinate, short of
      // the target, and the leg would never end.
      {"longer than its target coordinate", {400, 1000, 270}, 0, 100, 270, 40},
      // A large coordinate drives fast: a pass may carry the estimate over
      // the whole band.
      {"fast, towards a large coordinate", {1000, 3000, 0}, 1, 3400, 0, 150},
  };
  course("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_at(c.start);
    int sent = control_requests();
    std::string out = printed([&] { run_absolute(c.axis, c.target, c.heading); });
    EXPECT_GT(control_requests(), sent);
    double estimate = (c.axis == 0 ? current_x : current_y).load();
    EXPECT_LT(short_of(c.target, c.heading, estimate), 7) << "ends only within the band";
    EXPECT_GT(short_of(c.target, c.heading, estimate), -c.past);
    sim::Pose end = world.pose();
    EXPECT_NEAR(c.axis == 0 ? end.x : end.y, c.target, c.past);
    EXPECT_LT(heading_gap(end.heading, c.heading), 3);
    EXPECT_NE(out.find("current_x = "), std::string::npos);
  }
}

// The estimator held back a moment after each figure (the test holds the
// position's lock 1 ms at a time) while each pass of the leg takes tens of
// milliseconds (controllers that answer 8 ms late), as on a busy robot. The
// leg is to judge the estimate its own pass has made: it ends on the pass
// that brings the estimate into the band, so the estimator prints one
// position within 7 mm of the target (or past it), the last. A leg that
// reads the estimate before its figure is taken in drives a pass more, tens
// of millimetres past.
TEST_F(Waypoint, LegEndsOnThePassThatBringsTheEstimateIntoTheBand) {
  using namespace std::chrono_literals;
  course("");
  start_at({1000, 300, 0});
  left.set_latency_us(8000);
  right.set_latency_us(8000);
  std::atomic<bool> holding{true};
  std::thread holder([&] {
    while (holding) {
      pthread_mutex_lock(&mutex);
      std::this_thread::sleep_for(1ms);
      pthread_mutex_unlock(&mutex);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::string out = printed([] { run_absolute(1, 900, 0); });
  holding = false;
  holder.join();

  std::vector<double> ys;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    float x, y;
    if (sscanf(line.c_str(), "current_x = %f\tcurrent_y = %f", &x, &y) == 2) ys.push_back(y);
  }
  ASSERT_GE(ys.size(), 3u) << out;
  int in_band = 0;
  for (double y : ys) in_band += short_of(900, 0, y) < 7;
  EXPECT_EQ(in_band, 1) << out;
  EXPECT_LT(short_of(900, 0, ys.back()), 7) << out;
}

// The distance a leg's run is given: the target coordinate, unless the leg
// is longer than that, when the run would settle short of the target.
TEST(RunDistance, TheCoordinateUnlessTheLegIsLonger) {
  const struct {
    const char* what;
    float target, leg, distance;
  } cases[] = {
      {"a route leg, shorter than its coordinate", 1250, 1000, 1250},
      {"a leg 20 mm shorter than its coordinate", 520, 500, 520},
      {"a leg as long as its coordinate", 500, 500, 500},
      {"a leg 1 mm longer than its coordinate", 500, 501, 551},
      {"a leg longer than its coordinate", 100, 300, 350},
  };
  for (const auto& c : cases) EXPECT_EQ(run_absolute_distance(c.target, c.leg), c.distance) << c.what;
}

// --- contacts during a leg --------------------------------------------------

struct ContactCase {
  const char* what;
  const char* course;
  sim::Pose body;  // where the body starts
  float ex, ey;    // where the estimate starts
  int axis;
  float target, heading;
  int sensor;           // contact sensor 1-4: byte 8 + sensor - 1
  double touch_at;      // the body's coordinate on the axis where it touches
  const char* message;  // printed once, or nullptr for nothing
};

void PrintTo(const ContactCase& c, std::ostream* os) {
  *os << c.what;
}

class Contact : public Waypoint, public ::testing::WithParamInterface<ContactCase> {
 protected:
  // Puts the body and the estimate at the start and arms the contact.
  void start() {
    const ContactCase& c = GetParam();
    course(c.course);
    start_at(c.body);
    set_position(c.ex, c.ey);
    // Touches once the body has reached the place along the leg's heading,
    // lets go once it has backed 20 mm from the furthest it got (a busy
    // machine brakes late, and the body runs on past the place).
    double sign = (c.heading == 0 || c.heading == 90) ? 1 : -1;
    int axis = c.axis;
    auto along = [axis, sign](const sim::Pose& p) { return sign * (axis == 0 ? p.x : p.y); };
    double at = sign * c.touch_at;
    auto furthest = std::make_shared<double>(at);
    bumpers->add(
        c.sensor, [=](const sim::Pose& p) { return along(p) >= at; },
        [=](const sim::Pose& p) {
          *furthest = std::max(*furthest, along(p));
          return along(p) <= *furthest - 20;
        });
  }
  // The body's coordinate on the axis, along the leg's direction.
  double ahead(const sim::Pose& p) const {
    const ContactCase& c = GetParam();
    double v = c.axis == 0 ? p.x : p.y;
    return (c.heading == 0 || c.heading == 90) ? v : -v;
  }
};

class SideContact : public Contact {};

TEST_P(SideContact, BacksOffTurnsBackAndDrivesOnToTheTarget) {
  const ContactCase& c = GetParam();
  start();
  int64_t t0 = sim::now_us();
  std::string out = printed([&] { run_absolute(c.axis, c.target, c.heading); });

  auto touches = bumpers->touches();
  ASSERT_EQ(touches.size(), 1u);
  ASSERT_TRUE(touches[0].done) << "touched and let go";
  // Backed off about 50 mm from where the contact was seen, then on.
  double deepest = -1e9, lowest_after = 1e9;
  bool after = false;
  for (const auto& s : world.trace()) {
    if (s.t_us < t0) continue;
    double a = ahead(s.pose);
    if (!after) {
      deepest = std::max(deepest, a);
      after = deepest - a >= 20;
    }
    if (after) lowest_after = std::min(lowest_after, a);
  }
  EXPECT_NEAR(deepest - lowest_after, 50, 10);
  double estimate = (c.axis == 0 ? current_x : current_y).load();
  EXPECT_LT(short_of(c.target, c.heading, estimate), 7) << "drove on to the target";
  EXPECT_GT(short_of(c.target, c.heading, estimate), -40);
  sim::Pose end = world.pose();
  EXPECT_NEAR(c.axis == 0 ? end.x : end.y, c.target, 40);
  EXPECT_LT(heading_gap(end.heading, c.heading), 3);
  if (c.message) {
    EXPECT_EQ(count(out, c.message), 1) << out;
  } else {
    EXPECT_EQ(out.find("ts "), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Legs, SideContact,
    ::testing::Values(
        // Down along y, at 180: a leg at 0 would turn back through the
        // heading service's seam, where the turn's end depends on which side
        // of 0 the back-off left the body (CompassSeams holds that).
        ContactCase{"along y: the message first",
                    "",
                    {1250, 950, 180},
                    1250,
                    950,
                    1,
                    600,
                    180,
                    1,
                    800,
                    "ts left or right\n\n\n"},
        ContactCase{
            "along x: no message", "", {900, 1250, 270}, 900, 1250, 0, 500, 270, 3, 750, nullptr}),
    [](const auto& info) { return info.param.axis == 0 ? std::string("AlongX") : "AlongY"; });

class FrontContact : public Contact {};

// The estimate starts 100 mm off: the wall of the own square puts it right.
// The wall stands in the world too: the body stops at it however late a busy
// machine brakes, and the bumper lets go once the body has backed away.
TEST_P(FrontContact, CorrectsAtTheWallBacksOffAndEndsTheLeg) {
  const ContactCase& c = GetParam();
  world.set_course(sim::Course::parse(c.course));
  start();
  std::string out = printed([&] { run_absolute(c.axis, c.target, c.heading); });

  auto touches = bumpers->touches();
  ASSERT_EQ(touches.size(), 1u);
  ASSERT_TRUE(touches[0].done);
  sim::Pose end = world.pose();
  // Backed off from the wall and stopped there: the leg has ended far from
  // its target.
  EXPECT_LT(ahead(end), ahead(touches[0].at) - 30);
  float estimate = (c.axis == 0 ? current_x : current_y).load();
  EXPECT_NEAR(estimate, c.axis == 0 ? end.x : end.y, 30) << "set from the wall line";
  if (c.message) {
    EXPECT_EQ(count(out, c.message), 1) << out;
  } else {
    EXPECT_EQ(out.find("ts "), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Legs, FrontContact,
                         ::testing::Values(
                             // Wall on the +y side of square (2, 0), at y 500: the body stops
                             // 135 mm short of it; the front contact touches 1 mm before.
                             ContactCase{"along y: the message first",
                                         "2,0,1\n",
                                         {1250, 230, 0},
                                         1250,
                                         130,
                                         1,
                                         1000,
                                         0,
                                         2,
                                         364,
                                         "ts center\n\n\n"},
                             // Wall on the -x side of square (4, 0), at x 2000.
                             ContactCase{"along x: no message",
                                         "4,0,0,0,0,1\n",
                                         {2250, 250, 270},
                                         2350,
                                         250,
                                         0,
                                         1250,
                                         270,
                                         2,
                                         2136,
                                         nullptr}),
                         [](const auto& info) {
                           return info.param.axis == 0 ? std::string("AlongX") : "AlongY";
                         });

// --- the route's run limit -----------------------------------------------

int64_t fake_now = 0;
std::vector<int64_t> clock_readings;
int64_t fake_clock() {
  int64_t t = clock_readings.empty() ? fake_now : clock_readings.front();
  if (!clock_readings.empty()) clock_readings.erase(clock_readings.begin());
  fake_now = t;
  return t;
}

TEST_F(Waypoint, RouteStopsBetweenStepsAtTheRunLimit) {
  course("");
  // The first step has nothing to do: the robot stands at (1250, 250)
  // facing 270.
  start_at({1250, 250, 270});
  controller_now_us = fake_clock;
  // The start, the look before step 1 just within the limit, the look before
  // step 2 at the limit.
  clock_readings = {5'000'000, 184'999'999, 185'000'000};
  int sent = control_requests();
  int result = -1;
  std::string out = printed([&] { result = controller(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "3分経過");
  EXPECT_EQ(control_requests(), sent);
  EXPECT_TRUE(clock_readings.empty()) << "looked before each of the two steps";
}

}  // namespace
