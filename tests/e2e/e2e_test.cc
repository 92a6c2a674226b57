// End to end: each program, unchanged, in a scenario on the simulated robot,
// judged by the world's true path, the contacts, and the photos and uploads.
// The runs are on the simulator's clock: each repeats to the byte, whatever
// else the machine runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/report/mcap.h"
#include "sim/report/replay.h"
#include "sim/report/report.h"
#include "sim/runner/runner.h"
#include "sim/scenario/scenario.h"
#include "sim/world/course.h"
#include "sim/files/json_reader.h"
#include "tests/support/angles.h"

namespace {

using Kind = sim::PathSegment::Kind;

sim::Scenario load(const std::string& relative) {
  return sim::load_scenario(std::string(SOURCE_DIR) + "/" + relative);
}

// Tolerances, each with its reason.
// Legs at 0 drift right in their saw tooth at the heading's seam, and the later legs carry it on.
constexpr double kCornerMm = 450;
// A leg ends within 10 mm by its odometry, plus the wheels' settling after the brake.
constexpr double kLegMm = 40;
// Along heading 0 each swing at the seam spends wheel travel on turning.
constexpr double kSeamLegMm = 3 * kLegMm;
// A turn ends within 1 degree as read; the stop reaches the wheels an exchange late.
constexpr double kTurnDeg = 5;
constexpr double kEndHeadingDeg = kTurnDeg;
// A leg at 0 swings right of 0 at the heading's seam before the straight run kicks it back.
constexpr double kSeamSwingDeg = 12;
// Midway along a leg at 0 the heading is a sample of that saw tooth: a swing
// lasts until the straight run's next step reads the heading back above 0.
constexpr double kMidLegSwingDeg = 15;
// A short run (a back-off, the 100 mm leg) ends within its odometry plus the wheels' settling.
constexpr double kRunMm = 15;
// A back-off holds its heading: it goes aside only by the two wheels' brakes a request apart.
constexpr double kStraightBackMm = 10;
// A leg at 0 keeps right of 0 in its saw tooth, about 6 degrees on average over its way.
constexpr double kSawToothDriftMm = 150;
// A contact switch closes this far before the outline meets the wall.
constexpr double kSwitchEarlyMm = 3;
// ... and the body moves a few mm between two world updates.
constexpr double kContactReachMm = kSwitchEarlyMm + 3;
// The world stops the body within a step of its outline reaching the wall.
constexpr double kOutlineMm = 4;
// A front corner, at a seam swing of up to kSeamSwingDeg, meets a wall ahead up to this far out.
constexpr double kCornerReachMm = 170;
// The wheels spin against a wall before the brake, and the leg's odometry counts that travel.
constexpr double kSpunAtWallMm = kLegMm;
// A photo after a back-off and a turn on the spot: the back-off's end plus the turn's wander.
constexpr double kPhotoSpotMm = 40;
// Standing still: only the wheels' settling after the brake moves the body.
constexpr double kStandingMm = 5;
// The chase's last brake and the wheels' settling after the touch.
constexpr double kStoppedMm = 30;
// A move of a square (500 mm), less what the brake and the turns before it take.
constexpr double kExploredMm = 400;
// A ball met off the body's middle, towards a front corner, lies further from the centre.
constexpr double kBallOffMiddleMm = 60;
// An estimate line is seen at the runner's next look at the output, every 20 ms of the clock.
constexpr double kOutputLagS = 0.02;

// The turn that makes a corner: 45 degrees or more.
constexpr double kCornerTurnDeg = 45;

// A leg of a scenario's plan: from one planned point to the next.
struct Leg {
  double x0, y0, x1, y1;
  double length;   // mm
  double heading;  // degrees, clockwise from +y, [0, 360)
};
std::vector<Leg> legs_of(const sim::Scenario& s) {
  std::vector<Leg> out;
  for (size_t i = 1; i < s.planned.size(); ++i) {
    const auto &a = s.planned[i - 1], &b = s.planned[i];
    out.push_back({a.x, a.y, b.x, b.y, std::hypot(b.x - a.x, b.y - a.y),
                   sim::heading_towards({a.x, a.y}, {b.x, b.y})});
  }
  return out;
}
// The patrol's route, which the patrol's variants drive too.
const std::vector<Leg>& patrol_route() {
  static const std::vector<Leg> legs = legs_of(load("sim/scenarios/patrol.toml"));
  return legs;
}

// One scenario run on the simulated clock, its records kept beside the
// build for a look (sim-out/<folder>/, with the picture, the replay and the
// MCAP file; the scenario's name by default) and summarised in every failure.
class EndToEnd : public ::testing::Test {
 protected:
  void run(const std::string& relative, const std::string& folder = "") {
    run(load(relative), folder);
  }
  void run(const sim::Scenario& scenario, const std::string& folder) {
    s = scenario;
    records = std::string(BINARY_DIR) + "/sim-out/" + (folder.empty() ? s.name : folder);
    sim::RunOptions options;
    options.keep_photos_in = records;  // for the replay
    r = sim::run_scenario(s, options);
    try {
      sim::write_report(r, s, records);
      sim::write_replay(r, s, records);
      sim::write_mcap(r, s, records);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "records not written: " << e.what();
    }
    sum = sim::summarize(r, s);
    trace_.reset();
    trace_.emplace(__FILE__, __LINE__,
                   sim::summary_text(r, s, sum) + "(records in " + records + ")");
    EXPECT_EQ(r.clock, "sim");
    // A thread let run on outside the clock makes the run the machine's.
    for (const auto& t : r.stuck)
      ADD_FAILURE() << "thread " << t.name << " (pid " << t.pid << ") ran on outside the clock at "
                    << t.t_us / 1e6 << " s, last in " << t.last_call << ", now in " << t.now_in;
  }

  sim::Scenario s;
  sim::RunRecord r;
  sim::RunSummary sum;
  std::string records;  // the folder of the run's files

 private:
  std::optional<::testing::ScopedTrace> trace_;
};

// Treasure numbers in the order their pictures were written.
std::vector<int> treasures(const sim::RunRecord& r, const std::string& kind) {
  std::vector<int> out;
  for (const auto& e : sim::events_of(r, kind))
    if (auto n = sim::treasure_number(e.file)) out.push_back(*n);
  return out;
}

std::vector<sim::RunEvent> uploads_of(const sim::RunRecord& r, const std::string& file) {
  std::vector<sim::RunEvent> out;
  for (const auto& e : sim::events_of(r, "upload"))
    if (e.file == file) out.push_back(e);
  return out;
}

using test_support::heading_gap;

// The first segment of a kind starting at or after t.
const sim::PathSegment* next_segment(const sim::RunSummary& s, double t, Kind kind) {
  for (const auto& seg : s.segments)
    if (seg.t0 >= t - 0.05 && seg.kind == kind) return &seg;
  return nullptr;
}

// When the body first came within kTurnDeg of `heading` after `t` (-1: never).
double came_round(const sim::RunRecord& r, double t, double heading) {
  for (const auto& p : r.path)
    if (p.t > t && heading_gap(p.heading, heading) < kTurnDeg) return p.t;
  return -1;
}

// The corner turns in order; one held up on the way (the compass out) shows
// as pieces with no travel between them, taken as one.
struct Corner {
  double t0, t1;
};
std::vector<Corner> corners(const sim::RunSummary& sum, const sim::RunRecord& r) {
  std::vector<Corner> out;
  for (const auto& seg : sum.segments) {
    if (seg.kind != Kind::Turn || std::fabs(seg.amount) < kCornerTurnDeg) continue;
    if (!out.empty()) {
      auto a = sim::pose_at(r.path, out.back().t1), b = sim::pose_at(r.path, seg.t0);
      if (std::hypot(a.x - b.x, a.y - b.y) < 50) {
        out.back().t1 = seg.t1;
        continue;
      }
    }
    out.push_back({seg.t0, seg.t1});
  }
  return out;
}

// The patrol's legs: each from the end of a corner turn to the start of the
// next, or to the end: its travel along the leg's heading, and the heading
// midway.
void expect_patrol_legs(const sim::RunSummary& sum, const sim::RunRecord& r) {
  const auto& route = patrol_route();
  auto turns = corners(sum, r);
  ASSERT_EQ(turns.size(), route.size());
  for (size_t i = 0; i < route.size(); ++i) {
    auto from = sim::pose_at(r.path, turns[i].t1);
    auto to = i + 1 < route.size() ? sim::pose_at(r.path, turns[i + 1].t0) : r.path.back();
    double along = sim::to_body({from.x, from.y, route[i].heading}, to.x, to.y).ahead;
    EXPECT_NEAR(along, route[i].length, route[i].heading == 0 ? kSeamLegMm : kLegMm)
        << "leg " << i + 1;
    auto mid = sim::pose_at(r.path, (from.t + to.t) / 2);
    EXPECT_LT(heading_gap(mid.heading, route[i].heading),
              route[i].heading == 0 ? kMidLegSwingDeg : kSeamSwingDeg)
        << "leg " << i + 1;
  }
}

// The photo of the list that made `file`, or null (it points into the
// list: keep the list).
const sim::RunEvent* event_named(const std::vector<sim::RunEvent>& events,
                                 const std::string& file) {
  auto it = std::find_if(events.begin(), events.end(),
                         [&](const auto& e) { return e.ok && e.file == file; });
  return it == events.end() ? nullptr : &*it;
}

// The patrol's step after treasure 3 (its third leg, the 100 mm along 270):
// from the first forward run after t up to the next corner, judged by the
// world's poses.
void expect_leg_after_treasure_3(const sim::RunSummary& sum, const sim::RunRecord& r, double t) {
  const Leg& planned = patrol_route()[2];
  const auto* leg = next_segment(sum, t, Kind::Forward);
  ASSERT_TRUE(leg) << "the patrol went on";
  double until = r.path.back().t;
  for (const auto& c : corners(sum, r)) {
    if (c.t0 > leg->t0) {
      until = c.t0;
      break;
    }
  }
  auto from = sim::pose_at(r.path, leg->t0), to = sim::pose_at(r.path, until);
  EXPECT_NEAR(sim::to_body({from.x, from.y, planned.heading}, to.x, to.y).ahead, planned.length,
              kRunMm);
  EXPECT_LT(heading_gap(sim::pose_at(r.path, (leg->t0 + leg->t1) / 2).heading, planned.heading),
            kTurnDeg);
}

// The program's reaction to a contact: back off 100 mm, and after a side
// contact turn 20 degrees away from it.
constexpr double kBackOffMm = 100;
// A front corner 226 mm from the centre, pivoting up to 10 degrees at the wall.
constexpr double kCornerPivotMm = 40;
constexpr double kTurnAwayDeg = 20;

TEST_F(EndToEnd, PatrolCompletesItsRoute) {
  run("sim/scenarios/patrol.toml");

  EXPECT_EQ(r.status, -1) << "the patrol never ends the program by itself";
  EXPECT_EQ(r.stop_reason.rfind("motors idle", 0), 0u) << r.stop_reason;
  EXPECT_TRUE(sim::events_of(r, "contact").empty());
  EXPECT_EQ(treasures(r, "photo"), (std::vector<int>{3, 4}));
  for (const char* file : {"treasure_3.jpg", "treasure_4.jpg"}) {
    auto up = uploads_of(r, file);
    ASSERT_EQ(up.size(), 1u) << file;
    EXPECT_TRUE(up[0].ok) << sim::event_detail(up[0]);
  }
  ASSERT_EQ(sum.corners.size(), s.planned.size());
  for (const auto& c : sum.corners)
    EXPECT_LT(c.distance, kCornerMm) << "planned (" << c.planned.x << ", " << c.planned.y << ")";
  EXPECT_LT(sum.end_distance, kCornerMm);
  EXPECT_LT(std::fabs(sum.end_heading_error), kEndHeadingDeg);
  // Each treasure is taken where the plan has it.
  for (const auto& e : sim::events_of(r, "photo")) {
    for (const auto& p : s.planned_photos) {
      if (e.ok && e.file == sim::treasure_photo(p.number)) {
        EXPECT_LT(std::hypot(e.x - p.x, e.y - p.y), kCornerMm) << e.file;
      }
    }
  }
  // Six legs, each its length along its heading, and no back-off.
  expect_patrol_legs(sum, r);
  EXPECT_EQ(sum.backoffs, 0);
}

// tests/e2e/scenarios/side_wall.toml: the end of a wall 20 mm into the
// body's width at the right of the first leg. One reaction moves the body
// aside; the leg's heading correction undoes the turn within a few hundred
// mm. (An obstacle deeper in takes a reaction for every 10-30 mm, some 13 s
// each: too many for a test's minute.)
TEST_F(EndToEnd, SideWallIsBackedOffTurnedFromAndTheLegFinished) {
  run("tests/e2e/scenarios/side_wall.toml");
  auto route = legs_of(s);
  ASSERT_EQ(route.size(), 2u);
  const Leg &first = route[0], &second = route[1];
  const double wall_end_x = 2000, wall_end_y = 500;  // side_wall.csv
  // The front switch's middle, where a wall's end would be met head on.
  const double front_switch_half = 110;
  const sim::BodyShape body;

  auto contacts = sim::events_of(r, "contact");
  ASSERT_GE(contacts.size(), 1u);
  // The wall's end met at the front-right corner: outside the front
  // switch's middle, at the front edge or the right side.
  const auto& side = contacts[0];
  EXPECT_EQ(side.bumper, sim::Bumper::Right);
  EXPECT_FALSE(side.ball);
  EXPECT_LT(heading_gap(side.heading, first.heading), kSeamSwingDeg);
  auto end = sim::to_body({side.x, side.y, side.heading}, wall_end_x, wall_end_y);
  EXPECT_GT(end.right, front_switch_half);
  EXPECT_LE(end.right, body.half_width + kContactReachMm);
  EXPECT_LE(end.ahead, body.front + kContactReachMm);
  EXPECT_GE(std::max(end.ahead - body.front, end.right - body.half_width), -kOutlineMm)
      << "at the outline";
  // Back off along the heading held, then away from the right:
  // anticlockwise.
  const auto* back = next_segment(sum, side.t, Kind::Backward);
  ASSERT_TRUE(back);
  const auto* away = next_segment(sum, back->t0, Kind::Turn);
  ASSERT_TRUE(away);
  auto backed = sim::pose_at(r.path, away->t0);
  auto back_by = sim::to_body({side.x, side.y, side.heading}, backed.x, backed.y);
  EXPECT_NEAR(-back_by.ahead, kBackOffMm, kRunMm) << "backed off";
  EXPECT_LT(std::fabs(back_by.right), kStraightBackMm) << "straight back";
  EXPECT_NEAR(away->amount, -kTurnAwayDeg, kTurnDeg);
  // The leg goes on, back on its heading, past the wall to its full length
  // net; short by what the wheels spun against the wall before the brake.
  const Corner* corner = nullptr;
  auto turns = corners(sum, r);
  for (const auto& c : turns) {
    if (c.t0 > away->t1) {
      corner = &c;
      break;
    }
  }
  ASSERT_TRUE(corner);
  auto leg_end = sim::pose_at(r.path, corner->t0);
  EXPECT_GE(leg_end.x, first.x1 - kLegMm);
  EXPECT_LE(leg_end.x, first.x1 + kLegMm + kSpunAtWallMm);
  EXPECT_LT(leg_end.y, s.start.y - kStraightBackMm) << "moved away from the wall";
  EXPECT_LT(heading_gap(sim::pose_at(r.path, (away->t1 + corner->t0) / 2).heading, first.heading),
            kTurnDeg);
  EXPECT_LT(heading_gap(leg_end.heading, first.heading), kTurnDeg);
  for (const auto& c : contacts)
    if (c.t > side.t && c.t < corner->t0) ADD_FAILURE() << "met again at x " << c.x;
  // The patrol goes on: the turn to the second leg and that leg, well under
  // way. The leg sets off at once while the body still swings past 0 (the
  // faster the turn meets the seam and the later its brake, the further), so
  // the turn is judged by coming round to the heading, the leg midway.
  const auto* next = next_segment(sum, corner->t1, Kind::Forward);
  ASSERT_TRUE(next);
  EXPECT_GE(came_round(r, corner->t0, second.heading), 0) << "turned to the second leg";
  EXPECT_GT(next->amount, 2 * kBackOffMm);
  EXPECT_LT(heading_gap(sim::pose_at(r.path, (next->t0 + next->t1) / 2).heading, second.heading),
            kSeamSwingDeg);
}

// tests/e2e/scenarios/walls.toml: a wall across the patrol's second leg.
TEST_F(EndToEnd, WallAcrossALegEndsItAndThePatrolGoesOn) {
  run("tests/e2e/scenarios/walls.toml");
  const Leg &second = patrol_route()[1], &third = patrol_route()[2];
  const double wall_y = 1000;  // walls.csv
  const sim::BodyShape body;

  auto contacts = sim::events_of(r, "contact");
  ASSERT_GE(contacts.size(), 1u);
  // Front: the second leg meets the wall.
  const auto& front = contacts[0];
  EXPECT_EQ(front.bumper, sim::Bumper::Front);
  EXPECT_FALSE(front.ball);
  EXPECT_GE(front.x, second.x0 - kLegMm);
  EXPECT_LE(front.x, second.x0 + kSawToothDriftMm);
  // Square to the wall the bumper is the body's front ahead; a seam swing
  // brings a front corner to it first.
  EXPECT_LE(front.y, wall_y - body.front + kSwitchEarlyMm);
  EXPECT_GE(front.y, wall_y - kCornerReachMm);
  EXPECT_LT(heading_gap(front.heading, second.heading), kSeamSwingDeg);
  const auto* back = next_segment(sum, front.t, Kind::Backward);
  ASSERT_TRUE(back);
  // A front corner pressed to the wall can pivot the body about it as the
  // wheels reverse, and the path's backward run counts that pivot too: it
  // only adds.
  EXPECT_LE(back->amount, -kBackOffMm + kRunMm);
  EXPECT_GE(back->amount, -kBackOffMm - kRunMm - kCornerPivotMm);
  // The leg is over: the next motion is the patrol's next step, the turn
  // to the third leg, then treasure 3 and that leg.
  const auto* turn = next_segment(sum, back->t1, Kind::Turn);
  ASSERT_TRUE(turn);
  for (const auto& seg : sum.segments) {
    if (seg.t0 > back->t1 && seg.t0 < turn->t0)
      ADD_FAILURE() << "a motion between back-off and turn";
  }
  auto photos = sim::events_of(r, "photo");
  const auto* t3 = event_named(photos, "treasure_3.jpg");
  ASSERT_TRUE(t3);
  // The photo follows the brake at once, while the body still swings on past
  // the heading and settles back: it is taken once the body has come round.
  // The leg sets off a moment after it, while the straight run still brings
  // the body back from that swing, so the leg is judged midway
  // (expect_leg_after_treasure_3).
  double round = came_round(r, turn->t0, third.heading);
  ASSERT_GE(round, 0) << "turned to the third leg";
  EXPECT_GE(t3->t, round) << "taken after the turn";
  EXPECT_NEAR(t3->y, front.y - kBackOffMm, kPhotoSpotMm)
      << "taken where the back-off left the robot";
  expect_leg_after_treasure_3(sum, r, turn->t1);
}

std::vector<sim::RunEvent> fault_events(const sim::RunRecord& r, sim::FaultDevice device) {
  std::vector<sim::RunEvent> out;
  for (const auto& e : sim::events_of(r, sim::EventKind::Fault))
    if (e.device == device) out.push_back(e);
  return out;
}

// tests/e2e/scenarios/faults.toml: the compass's board pulled out for 2 s
// mid-turn, the ultrasonic board silent, the camera failing at treasure 3.
TEST_F(EndToEnd, PatrolRidesOutDeviceFaults) {
  run("tests/e2e/scenarios/faults.toml");

  auto i2c = fault_events(r, sim::FaultDevice::I2cBoard);
  ASSERT_EQ(i2c.size(), 2u);
  double pulled = i2c[0].t, back = i2c[1].t;
  // Pulled out in the middle of the first turn, from the start heading
  // round to the first leg's.
  const Leg& leg_1 = patrol_route()[0];
  EXPECT_GT(heading_gap(i2c[0].heading, s.start.heading), kTurnDeg) << "the turn had begun";
  EXPECT_GT(heading_gap(i2c[0].heading, leg_1.heading), kTurnDeg) << "the turn had not ended";
  // While it is out every reading fails (the heading is NaN): the failures
  // come from the moment it is pulled out until the reading under way when
  // it is plugged in again (the board answers within the line's 0.1 s read
  // time, so no other reading fails).
  const std::string failed = "ERROR: compassGetAngle(compass.cc:162): i2cRead: failure\n";
  double first = -1;  // the first failure
  std::string late;   // failures well after it was plugged in again
  for (size_t at = r.output.find(failed); at != std::string::npos;
       at = r.output.find(failed, at + 1)) {
    double t = sim::output_time(r, at);
    if (first < 0) first = t;
    if (t > back + 1.0) late += " " + std::to_string(t);
  }
  ASSERT_GE(first, 0) << "the compass driver reported the dead line";
  EXPECT_GE(first, pulled);
  EXPECT_EQ(late, "") << "readings came back (plugged in at " << back << " s)";
  // The turn goes on (on its last measured error, round past the heading
  // while blind) and ends at the first leg's heading once the heading is
  // back. The leg sets off at once while the body still swings past the
  // heading (see the side wall): the turn is judged by coming round to it
  // after the plug-in, the leg by its heading midway.
  auto turns = corners(sum, r);
  ASSERT_GE(turns.size(), 2u);
  EXPECT_GT(turns[0].t1, back);
  EXPECT_GE(came_round(r, back, leg_1.heading), 0) << "turned to the first leg";
  EXPECT_LT(heading_gap(sim::pose_at(r.path, (turns[0].t1 + turns[1].t0) / 2).heading,
                        leg_1.heading),
            kSeamSwingDeg);

  // The camera fails at treasure 3: no picture, and the upload finds none;
  // it is back for treasure 4.
  auto camera = fault_events(r, sim::FaultDevice::Camera);
  ASSERT_EQ(camera.size(), 2u);
  auto t3 = uploads_of(r, "treasure_3.jpg");
  auto t4 = uploads_of(r, "treasure_4.jpg");
  ASSERT_EQ(t3.size(), 1u);
  EXPECT_FALSE(t3[0].ok);
  EXPECT_EQ(t3[0].failure, sim::UploadFailure::NoPicture) << sim::event_detail(t3[0]);
  ASSERT_EQ(t4.size(), 1u);
  EXPECT_TRUE(t4[0].ok) << sim::event_detail(t4[0]);
  EXPECT_NE(r.err.find("uvccapture: no picture from the camera"), std::string::npos);

  // The heading came back, and the patrol, which reads no ranges, drove its
  // whole route.
  EXPECT_EQ(fault_events(r, sim::FaultDevice::UltrasonicBoard).size(), 1u) << "silent to the end";
  EXPECT_EQ(treasures(r, "photo"), (std::vector<int>{3, 4}));
  ASSERT_EQ(sum.corners.size(), s.planned.size());
  for (const auto& c : sum.corners)
    EXPECT_LT(c.distance, kCornerMm) << "planned (" << c.planned.x << ", " << c.planned.y << ")";
  EXPECT_LT(std::fabs(sum.end_heading_error), kEndHeadingDeg);
}

// The ball finder's cycle is at least its 300 ms pause after a capture.
constexpr double kFinderCycleS = 0.3;
// A capture is waited for this long, then stopped.
constexpr double kCaptureBoundS = 10;

// Lines of the text that hold `what`.
int lines_with(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// tests/e2e/scenarios/disk_full.toml: the disk full from the start. At the
// spot the picture of treasure 3 is taken but its file stays empty (the
// capture says so); the upload, which looks at nothing, sends the empty
// file, and the patrol goes on with its 100 mm leg at once. The ball
// finder's pictures are all empty: each cycle says it measured nothing and
// the next follows at the capture's pace (at least its 300 ms), no faster.
TEST_F(EndToEnd, PatrolGoesOnWithTheDiskFull) {
  run("tests/e2e/scenarios/disk_full.toml");

  EXPECT_EQ(r.status, -1) << "ran on";
  ASSERT_EQ(fault_events(r, sim::FaultDevice::Disk).size(), 1u) << "full to the end";
  auto photos = sim::events_of(r, "photo");
  const auto* t3 = event_named(photos, "treasure_3.jpg");
  ASSERT_TRUE(t3) << "taken";
  EXPECT_LT(heading_gap(t3->heading, patrol_route()[2].heading), kTurnDeg)
      << "taken after the turn";
  auto up = uploads_of(r, "treasure_3.jpg");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_TRUE(up[0].ok) << sim::event_detail(up[0]);
  EXPECT_EQ(up[0].bytes, 0) << "the empty file";
  EXPECT_GE(up[0].t, t3->t);
  EXPECT_NE(r.err.find("uvccapture: treasure_3.jpg: No space left on device\n"), std::string::npos);
  expect_leg_after_treasure_3(sum, r, up[0].t);

  int thief = 0;
  for (const auto& p : photos) thief += p.ok && sim::ball_finder_picture(p.file);
  EXPECT_GE(thief, 10) << "the ball finder kept looking";
  EXPECT_LE(thief, r.duration / kFinderCycleS + 1) << "no faster than a capture and its pause";
  EXPECT_GE(lines_with(r.err, "ball_detect: no picture in thief.jpg, nothing measured\n"),
            thief - 1);
}

// tests/e2e/scenarios/camera_hang.toml: the camera hangs from the start and
// no capture ever returns by itself. At treasure 3 the patrol waits for the
// capture 10 s, its bound, then stops it (and says so), uploads what is
// there (nothing: the upload finds no file) and goes on with its 100 mm
// leg. The ball finder's captures are stopped the same way, one every 10 s.
TEST_F(EndToEnd, PatrolGivesUpAHangingCaptureAndGoesOn) {
  run("tests/e2e/scenarios/camera_hang.toml");

  EXPECT_EQ(r.status, -1) << "ran on";
  ASSERT_EQ(fault_events(r, sim::FaultDevice::Camera).size(), 1u) << "hanging to the end";
  EXPECT_TRUE(sim::events_of(r, "photo").empty()) << "the camera was never reached";
  auto up = uploads_of(r, "treasure_3.jpg");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_FALSE(up[0].ok);
  EXPECT_EQ(up[0].failure, sim::UploadFailure::NoPicture) << sim::event_detail(up[0]);
  EXPECT_NE(r.err.find("camera: \"uvccapture -otreasure_3.jpg -x320 -y240 -q100\" did not end "
                       "within 10 s, stopped\n"),
            std::string::npos);
  // Standing at the spot, turned to the third leg's heading, for the bound:
  // the last corner before the upload.
  const Corner* turn = nullptr;
  auto turns = corners(sum, r);
  for (const auto& c : turns)
    if (c.t1 <= up[0].t) turn = &c;
  ASSERT_TRUE(turn);
  EXPECT_GE(up[0].t - turn->t1, kCaptureBoundS);
  // The upload comes before the leg sets off.
  const auto* leg = next_segment(sum, turn->t1, Kind::Forward);
  ASSERT_TRUE(leg);
  EXPECT_LE(up[0].t, leg->t0);
  // Where the body settled after the turn's swing past the heading.
  EXPECT_LT(heading_gap(sim::pose_at(r.path, leg->t0).heading, patrol_route()[2].heading),
            kTurnDeg);
  EXPECT_GE(leg->t0 - turn->t1, kCaptureBoundS);
  auto at = sim::pose_at(r.path, turn->t1), then = sim::pose_at(r.path, leg->t0);
  EXPECT_LT(std::hypot(then.x - at.x, then.y - at.y), kStandingMm) << "waited on the spot";
  expect_leg_after_treasure_3(sum, r, turn->t1);

  int stopped = lines_with(r.err, "camera: \"uvccapture -othief.jpg -x320 -y240\" did not end");
  EXPECT_GE(stopped, 2);
  EXPECT_LE(stopped, r.duration / kCaptureBoundS + 1);
}

// The estimate the program prints, "current_x = X\tcurrent_y = Y\n", with
// the time each line had appeared by.
struct Estimate {
  double t, x, y;
};
std::vector<Estimate> estimates(const sim::RunRecord& r) {
  std::vector<Estimate> out;
  const std::string key = "current_x = ";
  for (size_t at = r.output.find(key); at != std::string::npos; at = r.output.find(key, at + 1)) {
    double x, y;
    if (std::sscanf(r.output.c_str() + at, "current_x = %lf\tcurrent_y = %lf\n", &x, &y) == 2)
      out.push_back({sim::output_time(r, at), x, y});
  }
  return out;
}

// Distance from an estimate to the true path in the moments before its
// line was seen.
double estimate_error(const sim::RunRecord& r, const Estimate& e) {
  double best = 1e18;
  for (const auto& p : r.path)
    if (p.t >= e.t - kOutputLagS && p.t <= e.t) best = std::min(best, std::hypot(p.x - e.x, p.y - e.y));
  return best;
}

// The waypoint route steers by its own estimate (figures measured in
// docs/measurements.md): on legs along 0 the estimate advances along the top
// of the heading range whenever the heading dips left of 0.
// Positions and photos: off by up to 1.4 mm per mm of that drift.
constexpr double kWaypointMm = 700;
// The estimate against the truth, in the moments its lines are seen: the same
// drift, largest after the long leg along 0, and as large as the times the
// heading dipped left of 0 there; a third over the worst measured.
constexpr double kEstimateMm = 400;

TEST_F(EndToEnd, WaypointRoutePassesItsPositionsOnItsEstimate) {
  run("tests/e2e/scenarios/waypoint.toml");

  EXPECT_EQ(treasures(r, "photo"), (std::vector<int>{1, 3, 2, 4, 5}));
  for (int n : {1, 2, 3, 4, 5}) {
    auto up = uploads_of(r, "treasure_" + std::to_string(n) + ".jpg");
    ASSERT_EQ(up.size(), 1u) << n;
    EXPECT_TRUE(up[0].ok) << sim::event_detail(up[0]);
  }
  for (const auto& c : sim::events_of(r, "contact"))
    ADD_FAILURE() << "met a wall (" << sim::event_detail(c) << ") at (" << c.x << ", " << c.y << ") heading "
                  << c.heading << ", " << c.t << " s";

  double worst_route = 0;
  for (const auto& e : sim::events_of(r, "photo")) {
    for (const auto& p : s.planned_photos) {
      if (e.ok && e.file == sim::treasure_photo(p.number)) {
        double d = std::hypot(e.x - p.x, e.y - p.y);
        worst_route = std::max(worst_route, d);
        EXPECT_LT(d, kWaypointMm) << e.file;
      }
    }
  }
  ASSERT_EQ(sum.corners.size(), s.planned.size());
  for (const auto& c : sum.corners) {
    worst_route = std::max(worst_route, c.distance);
    EXPECT_LT(c.distance, kWaypointMm) << "planned (" << c.planned.x << ", " << c.planned.y << ")";
  }
  worst_route = std::max(worst_route, sum.end_distance);
  EXPECT_LT(sum.end_distance, kWaypointMm);
  EXPECT_LT(std::fabs(sum.end_heading_error), kEndHeadingDeg);

  auto est = estimates(r);
  ASSERT_GT(est.size(), 100u) << "the estimator printed its position as it moved";
  double worst_estimate = 0;
  for (const auto& e : est) {
    double d = estimate_error(r, e);
    worst_estimate = std::max(worst_estimate, d);
    EXPECT_LT(d, kEstimateMm) << "estimate (" << e.x << ", " << e.y << ") at " << e.t << " s";
    if (d >= kEstimateMm) break;
  }
  std::printf("waypoint route: at worst %.0f mm off the plan, its estimate %.0f mm off the truth\n",
              worst_route, worst_estimate);
}

// The ball on the robot's way along the bottom wall: scouting brings it into
// view, the chase closes in (the last step up to the front range's echo, the
// ball itself) until the front of the body touches it, and stays there.
TEST_F(EndToEnd, ScoutingFindsTheBallAndTheChaseTouchesIt) {
  run("tests/e2e/scenarios/scouting.toml");

  // The ball finder reports the ball's quarter once it is near enough.
  size_t seen = r.output.find("怪盗の向きは");
  ASSERT_NE(seen, std::string::npos) << "the ball finder never reported the ball";
  double t_seen = sim::output_time(r, seen);
  // Before that the robot explored: at least one move of a square.
  auto start = r.path.front();
  double explored = 0;
  for (const auto& p : r.path)
    if (p.t <= t_seen) explored = std::max(explored, std::hypot(p.x - start.x, p.y - start.y));
  EXPECT_GT(explored, kExploredMm);
  // The chase closes in until the body touches the ball, and stops there.
  auto contacts = sim::events_of(r, "contact");
  auto touch =
      std::find_if(contacts.begin(), contacts.end(), [](const auto& e) { return e.ball; });
  ASSERT_NE(touch, contacts.end());
  EXPECT_GT(touch->t, t_seen);
  ASSERT_TRUE(s.ball);
  EXPECT_LT(std::hypot(touch->x - s.ball->x, touch->y - s.ball->y),
            sim::BodyShape{}.front + sim::Ball{}.radius + kBallOffMiddleMm)
      << "the ball met at the front of the body";
  auto end = r.path.back();
  EXPECT_LT(std::hypot(end.x - touch->x, end.y - touch->y), kStoppedMm) << "stopped for good";
}

// --- Repeatability -----------------------------------------------------------

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Where two texts part: the first line that differs ("" when none does).
std::string first_difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::istringstream x(a), y(b);
  std::string la, lb;
  for (int n = 1;; ++n) {
    bool more_a = static_cast<bool>(std::getline(x, la));
    bool more_b = static_cast<bool>(std::getline(y, lb));
    if (!more_a && !more_b) return "the same lines, another ending";
    if (more_a != more_b || la != lb)
      return "line " + std::to_string(n) + ": \"" + (more_a ? la : "(end)") + "\" against \"" +
             (more_b ? lb : "(end)") + "\"";
  }
}

// Where two JSON values part, by the members' path ("" when they do not).
std::string json_difference(const sim::json::Value& a, const sim::json::Value& b,
                            const std::string& at) {
  using K = sim::json::Value::Kind;
  if (a.kind != b.kind) return at + ": of another kind";
  switch (a.kind) {
    case K::Null:
      return "";
    case K::Bool:
      return a.flag == b.flag ? "" : at + ": " + (a.flag ? "true" : "false") + " against the other";
    case K::Number:
      return a.n == b.n ? ""
                        : at + ": " + std::to_string(a.n) + " against " + std::to_string(b.n);
    case K::String:
      return a.s == b.s ? "" : at + ": \"" + a.s + "\" against \"" + b.s + "\"";
    case K::Array:
      if (a.items.size() != b.items.size())
        return at + ": " + std::to_string(a.items.size()) + " items against " +
               std::to_string(b.items.size());
      for (size_t i = 0; i < a.items.size(); ++i) {
        std::string d = json_difference(a.items[i], b.items[i], at + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return "";
    case K::Object:
      for (const auto& [key, value] : a.members) {
        auto other = b.members.find(key);
        if (other == b.members.end()) return at + "." + key + ": only in the first";
        std::string d = json_difference(value, other->second, at + "." + key);
        if (!d.empty()) return d;
      }
      for (const auto& [key, value] : b.members)
        if (!a.members.count(key)) return at + "." + key + ": only in the second";
      return "";
  }
  return "";
}

// summary.json without the host's figures (processor time, lateness, pace,
// threads let loose): those are the machine's, the rest the run's.
sim::json::Value run_figures(const std::string& dir) {
  sim::json::Value j = sim::json::parse(read_file(dir + "/summary.json"));
  if (j.members.erase("host") != 1)
    ADD_FAILURE() << dir << "/summary.json keeps no \"host\" apart";
  return j;
}

// Two runs' records are the same: the path, the events, the program's
// output to the byte, and the summary's figures.
void expect_same_records(const std::string& a, const std::string& b) {
  SCOPED_TRACE(a + " against " + b);
  for (const char* file : {"path.csv", "events.csv", "stdout.txt", "stderr.txt"})
    EXPECT_EQ(first_difference(read_file(a + "/" + file), read_file(b + "/" + file)), "") << file;
  sim::json::Value x, y;
  ASSERT_NO_THROW(x = run_figures(a));
  ASSERT_NO_THROW(y = run_figures(b));
  EXPECT_EQ(json_difference(x, y, "summary"), "");
}

TEST_F(EndToEnd, PatrolRunTwiceLeavesTheSameRecords) {
  run("sim/scenarios/patrol.toml", "patrol-once");
  const std::string once = records;
  ASSERT_TRUE(sum.verdict && sum.verdict->completed);
  run("sim/scenarios/patrol.toml", "patrol-twice");
  expect_same_records(once, records);
}

// tests/e2e/scenarios/noisy_patrol.toml: every source of randomness on and
// the compass out on the first leg. The seed makes the run: the same seed
// twice, the same records; another seed, another path.
TEST_F(EndToEnd, NoisyPatrolRunTwiceLeavesTheSameRecords) {
  const sim::Scenario noisy = load("tests/e2e/scenarios/noisy_patrol.toml");
  run(noisy, "noisy_patrol-once");
  const std::string once = records;
  // What the scenario asks for reached the program.
  EXPECT_NEAR(r.reply_delay.mean_us, 2500, 1) << "the controllers' latency";
  ASSERT_EQ(fault_events(r, sim::FaultDevice::I2cBoard).size(), 2u);
  EXPECT_NE(r.err.find("ERROR: compassGetAngle(compass.cc:162): i2cRead: failure\n"),
            std::string::npos)
      << "the compass out";
  EXPECT_EQ(treasures(r, "photo"), (std::vector<int>{3, 4}));
  run(noisy, "noisy_patrol-twice");
  expect_same_records(once, records);

  sim::Scenario reseeded = noisy;
  reseeded.seed += 1;
  run(reseeded, "noisy_patrol-reseeded");
  EXPECT_NE(read_file(once + "/path.csv"), read_file(records + "/path.csv"))
      << "the noise is drawn from the seed";
}

}  // namespace
