// A run's records: the path cut into legs, back-offs and turns, the plan
// checked against it, and the files robot-sim leaves.
#include "sim/report/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A drive sampled every 10 ms: 1000 mm along heading 270 in 2 s, a rest, a
// quarter turn clockwise to heading 0 in 1 s, a rest, 1500 mm along heading
// 0 in 3 s, then 100 mm backwards in 0.5 s.
sim::RunRecord drive() {
  sim::RunRecord r;
  r.scenario = "hand";
  r.program = "robot_mission";
  r.stop_reason = "motors idle for 5 s after driving";
  int k = 0;
  double t = 0, x = 2250, y = 250, h = 270;
  auto hold = [&](double seconds, double dx, double dy, double dh) {
    int n = static_cast<int>(seconds * 100 + 0.5);
    double x0 = x, y0 = y, h0 = h;
    for (int i = 0; i < n; ++i) {
      r.path.push_back({t, x, y, h});
      t = ++k / 100.0;
      x = x0 + dx * (i + 1) / n;
      y = y0 + dy * (i + 1) / n;
      h = std::fmod(h0 + dh * (i + 1) / n, 360.0);
    }
  };
  hold(2, -1000, 0, 0);
  hold(0.5, 0, 0, 0);
  hold(1, 0, 0, 90);
  hold(0.5, 0, 0, 0);
  hold(3, 0, 1500, 0);
  hold(0.5, 0, -100, 0);
  r.path.push_back({t, x, y, h});
  r.duration = t;
  r.events.push_back({2.2, sim::EventKind::Contact, "front", 1250, 250, 270, {}});
  r.events.push_back({4.2, sim::EventKind::Photo, "treasure_3.jpg", 1250, 250, 0, {}});
  r.events.push_back({4.3, sim::EventKind::Upload, "treasure_3.jpg sent 1, 2", 1250, 250, 0, {}});
  r.walls.push_back({0, 0, 3000, 0});
  r.walls.push_back({0, 0, 0, 2000});
  return r;
}

sim::Scenario plan(std::vector<sim::Point> points) {
  sim::Scenario s;
  s.name = "hand";
  s.planned = std::move(points);
  s.planned_end_heading = 0;
  return s;
}

TEST(RunSummary, PathIsCutIntoLegsBackoffsAndTurns) {
  auto r = drive();
  auto s = sim::summarize(r, plan({}));
  ASSERT_EQ(s.segments.size(), 4u);
  using K = sim::PathSegment::Kind;
  EXPECT_EQ(s.segments[0].kind, K::Forward);
  EXPECT_NEAR(s.segments[0].amount, 1000, 1);
  EXPECT_EQ(s.segments[1].kind, K::Turn);
  EXPECT_NEAR(s.segments[1].amount, 90, 0.5);
  EXPECT_EQ(s.segments[2].kind, K::Forward);
  EXPECT_NEAR(s.segments[2].amount, 1500, 1);
  EXPECT_EQ(s.segments[3].kind, K::Backward);
  EXPECT_NEAR(s.segments[3].amount, -100, 1);
  EXPECT_EQ(s.legs, 2);
  EXPECT_EQ(s.backoffs, 1);
  EXPECT_EQ(s.turns, 1);
  EXPECT_NEAR(s.travelled_mm, 2600, 2);
}

// A leg whose heading swings by 10 degrees and back while it drives (the
// straight run correcting) is one leg; a 20-degree turn between two runs is
// a turn.
TEST(RunSummary, HeadingSwingWithinALegIsNoTurn) {
  for (double swing : {10.0, 20.0}) {
    sim::RunRecord r;
    double t = 0, y = 0, h = 0;
    auto step = [&](double dy, double dh) {
      r.path.push_back({t, 0, y, h});
      t += 0.01;
      y += dy;
      h = std::fmod(h + dh + 360, 360);
    };
    for (int i = 0; i < 100; ++i) step(5, 0);             // 500 mm at 500 mm/s
    for (int i = 0; i < 30; ++i) step(0.1, swing / 30);   // the swing, nearly standing
    for (int i = 0; i < 100; ++i) step(5, -swing / 100);  // 500 mm, coming back
    r.path.push_back({t, 0, y, h});
    auto s = sim::summarize(r, plan({}));
    if (swing < 15) {
      EXPECT_EQ(s.legs, 1);
      EXPECT_EQ(s.turns, 0);
      ASSERT_EQ(s.segments.size(), 1u);
      EXPECT_NEAR(s.segments[0].amount, 1000, 10);
    } else {
      EXPECT_EQ(s.legs, 2);
      EXPECT_EQ(s.turns, 1);
    }
  }
}

TEST(RunSummary, PlanIsCheckedInItsOrder) {
  auto r = drive();
  auto s = sim::summarize(r, plan({{2250, 250}, {1300, 250}, {1250, 1750}}));
  ASSERT_EQ(s.corners.size(), 3u);
  EXPECT_NEAR(s.corners[0].distance, 0, 1e-6);
  EXPECT_NEAR(s.corners[0].nearest.t, 0, 1e-9);
  EXPECT_NEAR(s.corners[1].distance, 0, 1e-6) << "the leg passes x 1300 on its way";
  EXPECT_NEAR(s.corners[2].distance, 0, 1e-6);
  ASSERT_TRUE(s.end);
  EXPECT_NEAR(s.end_distance, 100, 1e-6) << "backed off 100 mm from the last point";
  EXPECT_NEAR(s.end_heading_error, 0, 1e-6);

  // A point off the path: its closest approach, 50 mm across the leg.
  s = sim::summarize(r, plan({{1250, 1000}, {1200, 1750}}));
  EXPECT_NEAR(s.corners[0].distance, 0, 1e-6);
  EXPECT_NEAR(s.corners[1].distance, 50, 1e-6);
}

TEST(RunSummary, PoseAtTakesTheSampleAtOrBefore) {
  auto r = drive();
  EXPECT_EQ(sim::pose_at(r.path, -1).x, 2250);
  EXPECT_NEAR(sim::pose_at(r.path, 1.005).x, 1750, 1e-6);
  EXPECT_NEAR(sim::pose_at(r.path, 1e9).y, 1650, 1e-6);
}

TEST(RunReport, WritesRecordsSummaryAndPicture) {
  auto r = drive();
  r.out = "OK!!";
  r.err = "uvccapture: no picture from the camera\n";
  r.events.push_back({5, sim::EventKind::Input, "a,\"b\"\n", 0, 0, 0, {}});
  fs::path dir = fs::temp_directory_path() / ("report_test." + std::to_string(::getpid()));
  std::string text =
      sim::write_report(r, plan({{2250, 250}, {1250, 250}, {1250, 1750}}), dir.string());
  auto read = [&](const char* name) {
    std::ifstream f(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  std::string path = read("path.csv");
  EXPECT_EQ(path.substr(0, path.find('\n')), "t_s,x_mm,y_mm,heading_deg");
  EXPECT_NE(path.find("\n0.000,2250.0,250.0,270.00\n"), std::string::npos);
  std::string events = read("events.csv");
  EXPECT_NE(events.find("2.200,contact,front,1250.0,250.0,270.00\n"), std::string::npos) << events;
  EXPECT_NE(events.find("4.300,upload,\"treasure_3.jpg sent 1, 2\","), std::string::npos) << events;
  EXPECT_NE(events.find("5.000,input,\"a,\"\"b\"\"\n\","), std::string::npos) << events;
  EXPECT_EQ(read("stdout.txt"), "OK!!");
  EXPECT_EQ(read("stderr.txt"), r.err);
  EXPECT_EQ(read("summary.txt"), text);
  EXPECT_NE(text.find("legs: 2 forward runs, 1 back-offs, 1 turns, 2600 mm driven\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("contacts: 1 (front 1, left 0, right 0, other 0)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("treasure_3.jpg at (1250, 250) heading 0\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("end pose: (1250, 1650) heading 0.0; planned (1250, 1750) heading 0: off 100 mm"),
      std::string::npos)
      << text;
  EXPECT_EQ(read("run.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_NE(read("run.svg").find("<svg"), std::string::npos);
  fs::remove_all(dir);
}

TEST(RunReport, UnwritableFolderIsAnError) {
  EXPECT_THROW(sim::write_report(drive(), plan({}), "/proc/no/such/folder"), std::exception);
}

}  // namespace
