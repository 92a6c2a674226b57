// End to end: each program, unchanged, in a scenario on the simulated robot,
// judged by the world's true path, the contacts, and the photos and uploads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "sim/report/report.h"
#include "sim/runner/runner.h"
#include "sim/scenario/scenario.h"

namespace {

using Kind = sim::PathSegment::Kind;

sim::Scenario scenario(const std::string& relative) {
  return sim::load_scenario(std::string(SOURCE_DIR) + "/" + relative);
}

// Runs the scenario and keeps its records beside the build for a look
// (sim-out/e2e/<scenario>/, with the picture) when a test fails.
sim::RunRecord run(const sim::Scenario& s) {
  sim::RunRecord r = sim::run_scenario(s);
  try {
    sim::write_report(r, s, std::string(BINARY_DIR) + "/sim-out/" + s.name);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "records not written: " << e.what();
  }
  return r;
}

std::string describe(const sim::RunRecord& r, const sim::Scenario& s) {
  return sim::summary_text(r, s, sim::summarize(r, s)) + "(records in " + BINARY_DIR + "/sim-out/" +
         s.name + ")";
}

// Treasure numbers in the order their pictures were written.
std::vector<int> treasures(const sim::RunRecord& r, const std::string& kind) {
  std::vector<int> out;
  for (const auto& e : sim::events_of(r, kind)) {
    int n;
    char rest[64];
    if (std::sscanf(e.detail.c_str(), "treasure_%d.jpg%63s", &n, rest) >= 1) out.push_back(n);
  }
  return out;
}

std::vector<sim::RunEvent> uploads_of(const sim::RunRecord& r, const std::string& file) {
  std::vector<sim::RunEvent> out;
  for (const auto& e : sim::events_of(r, "upload"))
    if (e.detail.rfind(file + " ", 0) == 0) out.push_back(e);
  return out;
}

double heading_gap(double a, double b) {
  double d = std::fmod(a - b + 540.0, 360.0) - 180.0;
  return std::fabs(d);
}

// The first segment of a kind starting at or after t.
const sim::PathSegment* next_segment(const sim::RunSummary& s, double t, Kind kind) {
  for (const auto& seg : s.segments)
    if (seg.t0 >= t - 0.05 && seg.kind == kind) return &seg;
  return nullptr;
}

// Tolerances on the patrol's corners: the legs are driven on dead
// reckoning of wheels and compass alone, 7.1 m in all, each ended within
// 10 mm and each turn within 1 degree; 1 degree over a 2.5 m leg is 44 mm.
constexpr double kCornerMm = 120;
constexpr double kEndHeadingDeg = 3;

TEST(EndToEnd, PatrolCompletesItsRoute) {
  auto s = scenario("sim/scenarios/patrol.toml");
  auto r = run(s);
  auto sum = sim::summarize(r, s);
  SCOPED_TRACE(describe(r, s));

  EXPECT_EQ(r.status, -1) << "the patrol never ends the program by itself";
  EXPECT_EQ(r.stop_reason.rfind("motors idle", 0), 0u) << r.stop_reason;
  EXPECT_TRUE(sim::events_of(r, "contact").empty());
  EXPECT_EQ(treasures(r, "photo"), (std::vector<int>{3, 4}));
  for (const char* file : {"treasure_3.jpg", "treasure_4.jpg"}) {
    auto up = uploads_of(r, file);
    ASSERT_EQ(up.size(), 1u) << file;
    EXPECT_NE(up[0].detail.find(" sent "), std::string::npos) << up[0].detail;
  }
  ASSERT_EQ(sum.corners.size(), s.planned.size());
  for (const auto& c : sum.corners)
    EXPECT_LT(c.distance, kCornerMm) << "planned (" << c.planned.x << ", " << c.planned.y << ")";
  EXPECT_LT(sum.end_distance, kCornerMm);
  EXPECT_LT(std::fabs(sum.end_heading_error), kEndHeadingDeg);
  // Each treasure is taken where the plan has it.
  for (const auto& e : sim::events_of(r, "photo")) {
    for (const auto& p : s.planned_photos) {
      if (e.detail == "treasure_" + std::to_string(p.number) + ".jpg") {
        EXPECT_LT(std::hypot(e.x - p.x, e.y - p.y), kCornerMm) << e.detail;
      }
    }
  }
  // Six legs, no back-off.
  EXPECT_EQ(sum.legs, 6);
  EXPECT_EQ(sum.backoffs, 0);
}

TEST(EndToEnd, WallAcrossALegEndsItAndThePatrolGoesOn) {
  auto s = scenario("tests/e2e/scenarios/front_wall.toml");
  auto r = run(s);
  auto sum = sim::summarize(r, s);
  SCOPED_TRACE(describe(r, s));

  auto contacts = sim::events_of(r, "contact");
  ASSERT_FALSE(contacts.empty());
  const auto& hit = contacts[0];
  EXPECT_EQ(hit.detail, "front");
  // The second leg, heading 0 along x 1250, meets the wall y = 1000 with its
  // bumper 135 mm ahead of the reference point.
  EXPECT_NEAR(hit.x, 1250, 60);
  EXPECT_NEAR(hit.y, 1000 - 135, 10);
  EXPECT_LT(heading_gap(hit.heading, 0), 5);

  // Backs off 100 mm along the same heading...
  const auto* back = next_segment(sum, hit.t, Kind::Backward);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->amount, -100, 15);
  // ... and the leg is over: the next motion is the turn to 270 and the
  // treasure at once, then the 100 mm leg along heading 270.
  const auto* turn = next_segment(sum, back->t1, Kind::Turn);
  ASSERT_TRUE(turn);
  for (const auto& seg : sum.segments)
    if (seg.t0 > back->t1 && seg.t0 < turn->t0)
      ADD_FAILURE() << "a motion between back-off and turn";
  EXPECT_LT(heading_gap(sim::pose_at(r.path, turn->t1).heading, 270), 3);
  auto photos = sim::events_of(r, "photo");
  auto t3 = std::find_if(photos.begin(), photos.end(),
                         [](const auto& e) { return e.detail == "treasure_3.jpg"; });
  ASSERT_NE(t3, photos.end());
  EXPECT_GT(t3->t, turn->t1);
  EXPECT_NEAR(t3->y, 1000 - 135 - 100, 20) << "taken where the back-off left the robot";
  const auto* leg = next_segment(sum, turn->t1, Kind::Forward);
  ASSERT_TRUE(leg);
  EXPECT_NEAR(leg->amount, 100, 15);
  EXPECT_LT(heading_gap(sim::pose_at(r.path, (leg->t0 + leg->t1) / 2).heading, 270), 3);
  EXPECT_EQ(treasures(r, "photo"), (std::vector<int>{3, 4})) << "the route went on to its end";
}

TEST(EndToEnd, SideWallBacksOffTurnsAwayAndFinishesTheLeg) {
  auto s = scenario("tests/e2e/scenarios/side_wall.toml");
  auto r = run(s);
  auto sum = sim::summarize(r, s);
  SCOPED_TRACE(describe(r, s));

  auto contacts = sim::events_of(r, "contact");
  ASSERT_FALSE(contacts.empty());
  const auto& hit = contacts[0];
  EXPECT_EQ(hit.detail, "left");
  EXPECT_NEAR(hit.y, 3000 - 135, 40) << "the wall's end met at the front of the left side";
  EXPECT_LT(heading_gap(hit.heading, 0), 5);

  const auto* back = next_segment(sum, hit.t, Kind::Backward);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->amount, -100, 15);
  // 20 degrees away from the left wall: clockwise.
  const auto* turn = next_segment(sum, back->t1, Kind::Turn);
  ASSERT_TRUE(turn);
  EXPECT_NEAR(turn->amount, 20, 3);
  // The leg goes on to its full length: 2500 mm net from y 1750.
  const auto* leg = next_segment(sum, turn->t1, Kind::Forward);
  ASSERT_TRUE(leg);
  auto end_of_leg = sim::pose_at(r.path, leg->t1);
  EXPECT_NEAR(end_of_leg.y, 4250, kCornerMm);
  EXPECT_GT(end_of_leg.x, 1000 + 170) << "passed the wall's end";
  EXPECT_EQ(treasures(r, "photo"), (std::vector<int>{3, 4}));
  EXPECT_LT(sum.end_distance, 2 * kCornerMm);
}

TEST(EndToEnd, CompassBoardPulledOutMidTurnAndBack) {
  auto s = scenario("tests/e2e/scenarios/faults_i2c.toml");
  auto r = run(s);
  auto sum = sim::summarize(r, s);
  SCOPED_TRACE(describe(r, s));

  auto faults = sim::events_of(r, "fault");
  ASSERT_EQ(faults.size(), 2u);
  // Pulled out in the middle of the first turn, from 0 clockwise to 270.
  double pulled = faults[0].t, back = faults[1].t;
  EXPECT_GT(heading_gap(faults[0].heading, 0.5), 20) << "the turn had begun";
  EXPECT_GT(heading_gap(faults[0].heading, 270), 20) << "the turn had not ended";
  // The heading is NaN while the board is out: the turn's wheel speeds are
  // no numbers and go out as 0, so the robot stands.
  auto during = sim::pose_at(r.path, pulled + 0.6);
  auto later = sim::pose_at(r.path, back - 0.1);
  EXPECT_LT(heading_gap(during.heading, later.heading), 2) << "stood while the compass was out";
  EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << "the I2C library reported the dead line";
  // Plugged in again, the heading comes back and the patrol runs to its end.
  EXPECT_EQ(treasures(r, "photo"), (std::vector<int>{3, 4}));
  ASSERT_EQ(sum.corners.size(), s.planned.size());
  for (const auto& c : sum.corners)
    EXPECT_LT(c.distance, kCornerMm) << "planned (" << c.planned.x << ", " << c.planned.y << ")";
  EXPECT_LT(std::fabs(sum.end_heading_error), kEndHeadingDeg);
}

TEST(EndToEnd, UltrasonicBoardSilentAndCameraFailing) {
  auto s = scenario("tests/e2e/scenarios/faults_sensors.toml");
  auto r = run(s);
  auto sum = sim::summarize(r, s);
  SCOPED_TRACE(describe(r, s));

  // The first treasure falls in the camera's failure: no picture, and the
  // upload finds none; the second is taken and sent.
  auto photos = sim::events_of(r, "photo");
  auto t3 = uploads_of(r, "treasure_3.jpg");
  auto t4 = uploads_of(r, "treasure_4.jpg");
  ASSERT_EQ(t3.size(), 1u);
  EXPECT_NE(t3[0].detail.find(" missing"), std::string::npos) << t3[0].detail;
  ASSERT_EQ(t4.size(), 1u);
  EXPECT_NE(t4[0].detail.find(" sent "), std::string::npos) << t4[0].detail;
  EXPECT_NE(r.err.find("uvccapture: no picture from the camera"), std::string::npos);
  // The patrol does not read the ranges: it drives its route as ever.
  ASSERT_EQ(sum.corners.size(), s.planned.size());
  for (const auto& c : sum.corners)
    EXPECT_LT(c.distance, kCornerMm) << "planned (" << c.planned.x << ", " << c.planned.y << ")";
}

}  // namespace
