// The straight-run and rotation controllers closing their loops through the
// simulated robot, stepped the way the patrol steps them.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "motion/run_circle.h"
#include "motion/run_rotate.h"
#include "motion/run_straight.h"
#include "tests/motion/emulated_robot.h"

namespace {

using namespace motion_test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// All the runs of one test share this much time: a robot that has not
// arrived by then never will, and the test stays under the runner's 120 s.
constexpr auto kTestBudget = 55s;

struct Outcome {
  bool arrived = false;
  int steps = 0;
  double seconds = 0;
  float last = 0;  // the controller's last returned value
};

class ClosedLoop : public EmulatedRobot {
 protected:
  const Clock::time_point deadline = Clock::now() + kTestBudget;

  // As the patrol turns: brake, step until the returned heading is within 1
  // degree of the target (plain difference), finish.
  Outcome rotate(float target) {
    motor_brake(ml);
    motor_brake(mr);
    RotateRun* run = run_rotate_init(ml, mr);
    while (target >= 360) target -= 360;
    while (target < 0) target += 360;
    Outcome o;
    auto start = Clock::now();
    while (Clock::now() < deadline) {
      o.last = run_rotate_to(target, 15, run);
      ++o.steps;
      if (std::fabs(target - o.last) <= 1) {
        o.arrived = true;
        break;
      }
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run_rotate_finish(run);
    return o;
  }
  // As the patrol drives a leg: brake, step until the returned distance is
  // within `tolerance` of the target, finish.
  Outcome straight(float distance, double heading, float tolerance) {
    motor_brake(ml);
    motor_brake(mr);
    StraightRun* run = run_straight_init(ml, mr);
    Outcome o;
    auto start = Clock::now();
    while (Clock::now() < deadline) {
      o.last = run_straight_to(distance, 15, heading, run);
      ++o.steps;
      if (std::fabs(distance - o.last) <= tolerance) {
        o.arrived = true;
        break;
      }
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run_straight_finish(run);
    return o;
  }
};

using test_support::heading_gap;

class Rotation : public ClosedLoop, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(Rotation, EndsWithinOneDegreeOfTheTarget) {
  auto [from, to] = GetParam();
  place(from);
  Outcome o = rotate(static_cast<float>(to));
  auto p = world.pose();
  printf("rotation %3d -> %3d: %s after %d steps, %.2f s; heading %.2f, robot at %.2f\n", from, to,
         o.arrived ? "arrived" : "gave up", o.steps, o.seconds, o.last, p.heading);
  EXPECT_TRUE(o.arrived);
  EXPECT_LE(std::fabs(to - o.last), 1);
  // The body coasts a little after the brakes.
  EXPECT_LT(heading_gap(p.heading, to), 2.0);
  EXPECT_LT(std::hypot(p.x, p.y), 20);  // on the spot
}

std::vector<std::pair<int, int>> all_turns() {
  std::vector<std::pair<int, int>> turns;
  for (int from : {0, 90, 180, 270})
    for (int to : {0, 90, 180, 270})
      if (from != to) turns.push_back({from, to});
  return turns;
}
INSTANTIATE_TEST_SUITE_P(Patrol, Rotation, ::testing::ValuesIn(all_turns()), [](const auto& info) {
  return "From" + std::to_string(info.param.first) + "To" + std::to_string(info.param.second);
});

TEST_F(ClosedLoop, StraightRunOfOneMetreHoldsItsHeading) {
  const struct {
    double start, heading;
    float distance;
  } cases[] = {
      {80, 90, 1000},  // starts off the heading: turns onto it
      {0, 0, -1000},   // backwards, across north
  };
  for (const auto& c : cases) {
    place(c.start);
    Outcome o = straight(c.distance, c.heading, 10);
    auto p = world.pose();
    double moved = std::hypot(p.x, p.y);
    printf(
        "straight %6.0f mm at %3.0f from %3.0f: %s after %d steps, %.2f s; %.1f mm, "
        "robot moved %.1f mm, heading %.2f\n",
        c.distance, c.heading, c.start, o.arrived ? "arrived" : "gave up", o.steps, o.seconds,
        o.last, moved, p.heading);
    EXPECT_TRUE(o.arrived);
    EXPECT_LE(std::fabs(c.distance - o.last), 10);
    EXPECT_NEAR(moved, std::fabs(c.distance), 25);
    EXPECT_LT(heading_gap(p.heading, c.heading), 3.0);
  }
}

// An arc of the robot's centre: the body ends on the circle, turned by the
// arc's angle. Arcs to the left have a negative radius and count their
// angle negative.
TEST_F(ClosedLoop, ArcEndsOnTheCircleTurnedByItsAngle) {
  const struct {
    float radius, target;
    double x, y, heading;  // where the arc ends, starting at the origin facing +y
  } cases[] = {
      {500, 90, 500, 500, 90},
      {-500, -90, -500, 500, 270},
      {1000, 180, 2000, 0, 180},
  };
  for (const auto& c : cases) {
    place(0);
    motor_brake(ml);
    motor_brake(mr);
    CircleRun* run = run_circle_init(ml, mr, c.radius);
    ASSERT_NE(run, nullptr);
    Outcome o;
    while (Clock::now() < deadline) {
      o.last = run_circle_to(c.target, 5, run);
      ++o.steps;
      if (std::fabs(c.target - o.last) <= 1) {
        o.arrived = true;
        break;
      }
    }
    run_circle_finish(run);
    auto p = world.pose();
    printf("arc r %5.0f to %4.0f: %s after %d steps; robot at (%.0f, %.0f) heading %.1f\n",
           c.radius, c.target, o.arrived ? "arrived" : "gave up", o.steps, p.x, p.y, p.heading);
    EXPECT_TRUE(o.arrived) << c.radius;
    EXPECT_LT(std::hypot(p.x - c.x, p.y - c.y), 0.03 * std::fabs(c.radius)) << c.radius;
    EXPECT_LT(heading_gap(p.heading, c.heading), 4.0) << c.radius;
  }
}

}  // namespace
