// The simulated body follows its two emulated wheels.
#include "sim/world/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "motor/motor.h"
#include "tests/support/robot.h"

namespace {

using namespace std::chrono_literals;

class Body : public test_support::Robot {
 protected:
  Body() : Robot({.x = 1000, .y = 2000, .heading = 90}) {}
  // Drives both wheels until the mean travel reaches `counts`, then brakes and
  // waits for the wheels to stand still.
  void drive(float left_speed, float right_speed, double counts) {
    double start = travel();
    motor_set_speed(ml, left_speed);
    motor_set_speed(mr, right_speed);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (travel() - start < counts && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    motor_brake(ml);
    motor_brake(mr);
    settle();
  }
  double travel() {
    left.advance_to(sim::now_us());
    right.advance_to(sim::now_us());
    return (std::fabs(left.wheel().travel) + std::fabs(right.wheel().travel)) / 2;
  }
};

TEST_F(Body, EqualWheelsDriveAlongTheHeading) {
  drive(3, 3, 300);
  auto p = world.pose();
  // 300 counts are 426.8 mm; the brakes add a little. The right wheel starts
  // and stops a request later than the left one, so the body may swerve a
  // little.
  double moved = std::hypot(p.x - 1000, p.y - 2000);
  EXPECT_GT(moved, 426);
  EXPECT_LT(moved, 480);
  EXPECT_LT(std::fabs(p.heading - 90), 3);
  // Heading 90 is +x; the way taken lies within the headings the body had.
  double widest = 0;
  for (const auto& s : world.trace()) widest = std::max(widest, std::fabs(s.pose.heading - 90));
  EXPECT_LT(widest, 3);
  double direction = std::atan2(p.x - 1000, p.y - 2000) * 180 / M_PI;
  EXPECT_NEAR(direction, 90, widest + 0.01);
}

TEST_F(Body, LeftWheelForwardsTurnsClockwiseOnTheSpot) {
  drive(2, -2, 200);
  auto p = world.pose();
  // 200 counts a wheel, 284.5 mm each on a 153 mm radius, turn the body
  // 106.5 degrees clockwise; the brakes add a little.
  EXPECT_GT(p.heading, 90 + 106);
  EXPECT_LT(p.heading, 90 + 125);
  // The right wheel starts and stops a request later: the centre wanders a
  // little.
  EXPECT_LT(std::hypot(p.x - 1000, p.y - 2000), 15);
}

// The pose from the wheels' travel, by hand-worked numbers: the wheels are
// 153 mm from the centre and a count is 1.42262 mm. A quarter turn on the
// spot is 153 * pi / 2 = 240.33 mm, 168.936 counts, on each wheel; 703 counts
// are 1000.10 mm.
TEST_F(Body, TravelGivesThePoseByHandWorkedNumbers) {
  // Both wheels in 100 small steps, each step on both wheels between two of
  // the world's updates: a world that looked between the left and the right
  // wheel's step would pivot the body about one wheel and then the other,
  // and a slow machine (the 32-bit build under its emulator) splits every
  // step so, 16 mm off over the metre.
  auto add_travel = [&](double left_counts, double right_counts) {
    for (int i = 0; i < 100; ++i) {
      world.between_updates([&] {
        for (auto [m, counts] : {std::pair{&left, left_counts}, std::pair{&right, right_counts}}) {
          sim::WheelModel w = m->wheel();
          w.travel += counts / 100;
          m->set_wheel(w);
        }
      });
    }
  };
  auto settled_at = [&](double heading, double y) {
    for (int i = 0; i < 5000; ++i) {
      auto p = world.pose();
      if (std::fabs(p.heading - heading) < 0.01 && std::fabs(p.y - y) < 0.01) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  add_travel(168.936, -168.936);
  EXPECT_TRUE(settled_at(180, 2000));
  auto p = world.pose();
  EXPECT_NEAR(p.heading, 180, 0.01);
  EXPECT_NEAR(p.x, 1000, 0.01);
  // Heading 180 points along -y.
  add_travel(703, 703);
  EXPECT_TRUE(settled_at(180, 999.90));
  p = world.pose();
  EXPECT_NEAR(p.x, 1000, 0.01);
  EXPECT_NEAR(p.y, 999.90, 0.01);
}

// Clearing a controller's count (as the handles do) does not move the body.
TEST_F(Body, ClearedCountsDoNotMoveTheBody) {
  drive(3, 3, 100);
  auto before = world.pose();
  motor_set_count(ml, 0);
  motor_set_count(mr, 0);
  auto after = world.pose();
  EXPECT_NEAR(after.x, before.x, 0.01);
  EXPECT_NEAR(after.heading, before.heading, 0.001);
}

TEST_F(Body, ObserversSeeEveryPoseAndPlacing) {
  // The world outlives the fixture's members: its observer owns what it sets.
  auto seen = std::make_shared<std::atomic<double>>(-1);
  world.on_update([seen](const sim::Pose& p) { *seen = p.heading; });
  EXPECT_EQ(*seen, 90);  // at once, with the pose now
  world.place({.x = 0, .y = 0, .heading = -30});
  EXPECT_EQ(*seen, 330);
  drive(-2, 2, 50);  // to the left
  EXPECT_LT(*seen, 330);
  EXPECT_NEAR(*seen, world.pose().heading, 1e-9);
  auto trace = world.trace();
  ASSERT_GT(trace.size(), 2u);
  for (size_t i = 1; i < trace.size(); ++i) EXPECT_GE(trace[i].t_us, trace[i - 1].t_us);
}

TEST_F(Body, ControllersAnswerAfterTheUsbLatency) {
  left.clear_exchanges();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) motor_get_count(ml);
  auto each = (std::chrono::steady_clock::now() - t0) / 10;
  EXPECT_GE(each, std::chrono::microseconds(sim::World::kReplyLatencyUs));
}

}  // namespace
