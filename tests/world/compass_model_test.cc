// The compass model: its readings by hand, the headings the real heading
// service publishes from them, and what the closed-loop motions do near the
// seams of the service's mapping, judged by the body's true heading.
#include "sim/world/compass_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include "sim/rig/robot.h"
#include "tests/support/pace.h"

namespace {

using namespace std::chrono_literals;
using Kind = sim::CompassModel::Kind;

TEST(CompassModel, ReadingsTheMappingTurnsBackIntoTheTrueHeading) {
  // The compass reads 200 facing course heading 0.
  const struct {
    Kind kind;
    double heading;
    double reading;
  } cases[] = {
      {Kind::MappedBack, 0, 200.0},     {Kind::MappedBack, 90, 290.0},
      {Kind::MappedBack, 179.9, 19.9},   // 379.9
      {Kind::MappedBack, 180, 20.0},     // rel (1620 + 180) / 10 = 180
      {Kind::MappedBack, 225, 60.5},     // rel 220.5, which maps to 220.5 + 40.5 / 9 = 225
      {Kind::MappedBack, 270, 101.0},    // rel 261: 261 + 81 / 9 = 270
      {Kind::MappedBack, 279.8, 109.8},  // rel 269.82, sent as 269.8
      {Kind::MappedBack, 280, 109.9},    // the top: rel 269.9
      {Kind::MappedBack, 350, 109.9},   {Kind::MappedBack, -10, 109.9},
      {Kind::True, 90, 290.0},          {Kind::True, 350, 190.0},
  };
  for (const auto& c : cases) {
    sim::CompassModel model(std::make_shared<sim::CompassDevice>(),
                            {.kind = c.kind, .reading_at_zero = 200});
    EXPECT_NEAR(model.reading(c.heading), c.reading, 1e-9) << c.heading;
  }
  // The device gets it in tenths, with noise on the heading when asked.
  auto device = std::make_shared<sim::CompassDevice>();
  sim::CompassModel quiet(device, {.reading_at_zero = 200});
  quiet.update({0, 0, 225});
  EXPECT_EQ(device->heading_tenths(), 605);
  sim::CompassModel noisy(device, {.reading_at_zero = 200, .noise_deg = 2});
  int differ = 0;
  for (int i = 0; i < 20; ++i) {
    noisy.update({0, 0, 90}, true, i * sim::CompassModel::kNoiseStepUs);
    EXPECT_NEAR(device->heading_tenths(), 2900, 100);
    differ += device->heading_tenths() != 2900;
  }
  EXPECT_GT(differ, 10);
}

sim::SimRobotConfig robot_at(double heading, Kind kind = Kind::MappedBack) {
  sim::SimRobotConfig cfg;
  cfg.course_csv = "";
  cfg.start = {2250, 2250, heading};
  cfg.camera = false;
  cfg.compass = {.kind = kind, .reading_at_zero = 200};
  return cfg;
}

// Held facing 0 for the reference, where noise left of 0 would read as the
// top of the range (rel 269.9, 1099 tenths here) and turn every heading after
// by 90 degrees, the compass reads the zero itself, noise or not.
TEST(CompassModel, NoNoiseWhileHeldFacing0ForTheReference) {
  auto cfg = robot_at(90);
  cfg.compass.noise_deg = 2;
  sim::SimRobot robot(cfg);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(robot.compass().heading_tenths(), 2000) << i;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(robot.put_down());
}

// The heading service itself (run by a small program that prints `angle`)
// publishes the course heading: calibrated facing course heading 0, then put
// down and turned by hand.
TEST(CompassModel, TheHeadingServicePublishesTheCourseHeading) {
  sim::SimRobot robot(robot_at(0.5));
  sim::Sandbox box;
  robot.attach(box);
  box.input_after("キャリブレーションスタート\n", "\n");
  box.start(HEADING_PROBE);
  ASSERT_TRUE(box.wait_for_output("angle 0.5000\n", 30s)) << box.output();
  const struct {
    double heading;
    const char* shown;
  } cases[] = {
      {90, "90.0000"}, {180, "180.0000"}, {270, "270.0000"},
      {0, "0.0000"},   {225, "225.0000"}, {350, "279.8889"},  // left of 0: the top of the range
  };
  for (const auto& c : cases) {
    robot.world().place({2250, 2250, c.heading});
    EXPECT_TRUE(box.wait_for_output("angle " + std::string(c.shown) + "\n", 10s))
        << c.heading << "\n"
        << box.output();
  }
  box.signal(SIGKILL);
  box.wait(10s);
}

struct Motion {
  sim::RunResult result;
  std::vector<sim::PoseSample> trace;
  int64_t longest_pause_us = 0;
};

// Runs the probe's motion on a robot put down at `heading` (again when the
// probe was held off the processor).
Motion seam_run(double heading, Kind kind, const std::vector<std::string>& args) {
  return test_support::run_unless_held_off([&] {
    sim::SimRobot robot(robot_at(heading, kind));
    sim::Sandbox box;
    robot.attach(box);
    box.input_after("キャリブレーションスタート\n", "\n");
    box.start(SEAM_PROBE, args);
    Motion m{box.wait(60s), robot.trace()};
    m.longest_pause_us = test_support::longest_drive_pause_us(robot.left());
    return m;
  });
}

// Heading relative to course heading 0, in (-180, 180].
double signed_heading(double h) {
  return h > 180 ? h - 360 : h;
}

TEST(CompassSeams, TurnFrom270To0GoesRightThroughTheTopAndEnds) {
  auto m = seam_run(270, Kind::MappedBack, {"rotate", "0", "30"});
  SKIP_IF_HELD_OFF(m);
  EXPECT_NE(m.result.out.find("\nend "), std::string::npos) << m.result.out;
  // From 280 on the service shows 279.89: the controller sees 0 as 80
  // degrees to the right and turns right until the heading passes 0.
  double least = 360, most = 0;
  bool through_top = false;
  for (const auto& s : m.trace) {
    double h = s.pose.heading;
    if (h > 200) least = std::min(least, h);
    if (h > 330) through_top = true;
    most = std::max(most, h > 200 ? h : h + 360);
  }
  EXPECT_TRUE(through_top);
  EXPECT_GT(least, 265);  // never back left of where it started
  // Up to the seam the error looks like a constant 80 degrees, so the
  // integral grows and the turn runs fast; a heading is published only every
  // 60 ms, so it may swing tens of degrees past 0 before it turns back. It
  // ends just right of 0 all the same.
  double end = signed_heading(m.trace.back().pose.heading);
  std::printf("turn 270 -> 0: ended at %.2f, furthest %.2f\n", end, most - 360);
  EXPECT_GT(end, -0.5);
  EXPECT_LT(end, 8);
  EXPECT_LT(most, 360 + 90);
}

TEST(CompassSeams, ATrueHeadingCompassTurnsBackLeftShortOfTheEnd) {
  // Through the mapping a true reading r in 270-360 shows r (360 - r) / 90:
  // the error to 0 swaps sides where that is 180, r = 307.3, and the turn
  // swings to and fro about there instead of going on through 0 (if a swing
  // carries it past 0 by luck, it ends there).
  auto m = seam_run(270, Kind::True, {"rotate", "0", "8"});
  SKIP_IF_HELD_OFF(m);
  double highest = 0, fell_back = 0;
  bool started = false;
  for (const auto& s : m.trace) {
    double h = s.pose.heading;
    started = started || h > 200;  // put down at 270 after the calibration
    if (!started || h < 200) continue;
    highest = std::max(highest, h);
    fell_back = std::max(fell_back, highest - h);
  }
  bool ended = m.result.out.find("\nend ") != std::string::npos;
  bool at_0 = std::fabs(signed_heading(m.trace.back().pose.heading)) < 10;
  std::printf("true compass, turn 270 -> 0: %s, fell back %.1f degrees\n",
              ended ? "ended" : "no end", fell_back);
  EXPECT_GT(highest, 300);
  // Swung back left, or carried to 0 by a swing and ended there (a busy
  // machine makes the swings wider).
  EXPECT_TRUE(fell_back > 15 || (ended && at_0))
      << "fell back " << fell_back << ", at " << m.trace.back().pose.heading;
}

TEST(CompassSeams, ALegAt0KeepsRightOf0InASawTooth) {
  // Put down 5 degrees left of 0 the service shows 279.89, an error of 80
  // degrees: the straight controller swings right at once. It then closes
  // on 0 from the right, and each time it slips a hair left of 0 the same
  // kick sends it some degrees right again: the heading saw-tooths just
  // right of 0 and the leg drifts right a little.
  auto m = seam_run(355, Kind::MappedBack, {"straight", "600", "0", "30"});
  SKIP_IF_HELD_OFF(m);
  EXPECT_NE(m.result.out.find("\nend "), std::string::npos) << m.result.out;
  size_t first = 0;
  while (first < m.trace.size() && m.trace[first].pose.heading < 300) ++first;
  ASSERT_LT(first, m.trace.size());  // put down at 355
  const auto& start = m.trace[first].pose;
  const auto& end = m.trace.back().pose;
  EXPECT_NEAR(end.y - start.y, 600, 30);
  bool crossed = false;
  double widest = 0;
  for (size_t i = first; i < m.trace.size(); ++i) {
    double h = signed_heading(m.trace[i].pose.heading);
    crossed = crossed || h >= 0;
    if (crossed) {
      EXPECT_GT(h, -1) << m.trace[i].t_us;  // never left again
    }
    widest = std::max(widest, h);
  }
  EXPECT_TRUE(crossed);
  EXPECT_LT(widest, 30);
  double drift = end.x - start.x;
  std::printf("leg at 0 from 355: widest %.1f degrees right, drifted %.0f mm right in 600"
              " (longest pause %.0f ms)\n",
              widest, drift, m.longest_pause_us / 1000.0);
  EXPECT_GT(drift, 0);
  EXPECT_LT(drift, 150);

  // With a compass reading the true heading the leg veers off to the left
  // (how far by its end depends on how soon its 600 mm are done).
  auto t = seam_run(355, Kind::True, {"straight", "600", "0", "30"});
  SKIP_IF_HELD_OFF(t);
  double leftmost = 0;
  for (const auto& s : t.trace)
    if (s.pose.heading > 200) leftmost = std::min(leftmost, signed_heading(s.pose.heading));
  std::printf("true compass, leg at 0 from 355: veered to %.1f\n", leftmost);
  EXPECT_LT(leftmost, -10) << t.result.out;
}

}  // namespace
