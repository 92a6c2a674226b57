// A run's records: the path cut into legs, back-offs and turns, the plan
// checked against it, and the files robot-sim leaves.
#include "sim/report/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/report/json.h"
#include "sim/files/json_reader.h"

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
  using K = sim::EventKind;
  r.events.push_back({.t = 2.2, .kind = K::Contact, .x = 1250, .y = 250, .heading = 270});
  r.events.push_back(
      {.t = 4.2, .kind = K::Photo, .x = 1250, .y = 250, .heading = 0, .file = "treasure_3.jpg"});
  r.events.push_back(
      {.t = 4.25, .kind = K::Photo, .x = 1250, .y = 250, .heading = 0, .file = "thief.jpg"});
  r.events.push_back({.t = 4.3,
                      .kind = K::Upload,
                      .x = 1250,
                      .y = 250,
                      .heading = 0,
                      .file = "treasure_3.jpg",
                      .bytes = 3141});
  r.walls.push_back({0, 0, 3000, 0});
  r.walls.push_back({0, 0, 0, 2000});
  return r;
}

// A plan for the hand-made drive, whose final heading is also 0. With no points, and no photos
// added by the caller, summarize gives no verdict.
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
  // Six holds give four segments, because the two rests add none. The test stops here on a wrong
  // count, before the indexing below could run past the end.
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
  // The back-off has a negative amount but adds its length: 1000 + 1500 + 100.
  EXPECT_NEAR(s.travelled_mm, 2600, 2);
}

// A leg whose heading swings by 10 degrees and back while it drives (the
// straight run correcting) is one leg; a 20-degree turn between two runs is
// a turn.
TEST(RunSummary, HeadingSwingWithinALegIsNoTurn) {
  // The two swings lie on either side of what summarize takes for a turn; the 15 below merely
  // tells the two cases apart.
  for (double swing : {10.0, 20.0}) {
    sim::RunRecord r;
    double t = 0, y = 0, h = 0;
    auto step = [&](double dy, double dh) {
      r.path.push_back({t, 0, y, h});
      t += 0.01;
      y += dy;
      // Adding 360 first keeps the argument of fmod positive while the heading swings back, since
      // fmod keeps the sign of a negative argument.
      h = std::fmod(h + dh + 360, 360);
    };
    for (int i = 0; i < 100; ++i) step(5, 0);             // 500 mm at 500 mm/s
    // 0.1 mm in 10 ms is 10 mm/s, against 500 mm/s on the runs. The 3 mm covered here are why the
    // single leg is checked to within 10 mm of 1000.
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
      // The heading also comes back by the full 20 degrees, but while driving at speed, so that
      // return must not count as a second turn.
      EXPECT_EQ(s.turns, 1);
    }
  }
}

TEST(RunSummary, PlanIsCheckedInItsOrder) {
  auto r = drive();
  // The three points are passed in plan order, at 0, 1.9 and 7 s.
  auto s = sim::summarize(r, plan({{2250, 250}, {1300, 250}, {1250, 1750}}));
  ASSERT_EQ(s.corners.size(), 3u);
  EXPECT_NEAR(s.corners[0].distance, 0, 1e-6);
  EXPECT_NEAR(s.corners[0].nearest.t, 0, 1e-9);
  EXPECT_NEAR(s.corners[1].distance, 0, 1e-6) << "the leg passes x 1300 on its way";
  EXPECT_NEAR(s.corners[2].distance, 0, 1e-6);
  ASSERT_TRUE(s.end);
  // The end is measured from the final pose, not the closest approach: the drive touched y 1750,
  // so the corner is 0 off, then finished at y 1650.
  EXPECT_NEAR(s.end_distance, 100, 1e-6) << "backed off 100 mm from the last point";
  EXPECT_NEAR(s.end_heading_error, 0, 1e-6);

  // A point off the path: its closest approach, 50 mm across the leg.
  s = sim::summarize(r, plan({{1250, 1000}, {1200, 1750}}));
  EXPECT_NEAR(s.corners[0].distance, 0, 1e-6);
  EXPECT_NEAR(s.corners[1].distance, 50, 1e-6);
}

// Two planned points whose closest approach is one moment of the path (the
// path turned short of the second) are told as one pass, not as a copy.
TEST(RunSummary, PointsOfOnePassAreToldSo) {
  auto r = drive();
  auto sc = plan({{2250, 250}, {1250, 250}, {1150, 250}, {1250, 1750}});
  auto s = sim::summarize(r, sc);
  ASSERT_EQ(s.corners.size(), 4u);
  EXPECT_FALSE(s.corners[1].same_pass);
  EXPECT_TRUE(s.corners[2].same_pass);
  EXPECT_EQ(s.corners[2].nearest.t, s.corners[1].nearest.t);
  EXPECT_NEAR(s.corners[2].distance, 100, 1e-6);
  EXPECT_FALSE(s.corners[3].same_pass);
  std::string text = sim::summary_text(r, sc, s);
  EXPECT_NE(text.find("  planned ( 1150,   250)  passed ( 1250,   250)  off  100 mm at 2.0 s: "
                      "the same pass as point 2\n  planned ( 1250,  1750)  passed ( 1250,  1750)  "
                      "off    0 mm at 7.0 s\n"),
            std::string::npos)
      << text;
}

// The end's offset from the plan is told with where the last leg began: a
// leg that runs its planned length ends as far off as it began.
TEST(RunSummary, EndIsToldWithWhereTheLastLegBegan) {
  auto r = drive();
  auto sc = plan({{2250, 250}, {1150, 250}, {1150, 1750}});
  sc.planned_end_heading.reset();
  // Without the back-off the 1500 mm leg north ends the path.
  auto leg_ends = std::find_if(r.path.begin(), r.path.end(), [](const auto& p) { return p.t > 7; });
  r.path.erase(leg_ends, r.path.end());
  auto s = sim::summarize(r, sc);
  ASSERT_TRUE(s.last_leg);
  EXPECT_NEAR(s.last_leg->length, 1500, 1);
  EXPECT_NEAR(s.last_leg->start_off, 100, 1e-6);
  std::string text = sim::summary_text(r, sc, s);
  EXPECT_NE(text.find("end pose: (1250, 1750) heading 0.0; planned (1150, 1750): off 100 mm\n"
                      "  last leg: 1500 of 1500 mm from (1250, 250), 100 mm off the plan's "
                      "(1150, 250): the end is off by as much as its start\n"),
            std::string::npos)
      << text;
  // A back-off after the leg, or a last run across the planned last leg:
  // no such line.
  EXPECT_FALSE(sim::summarize(drive(), sc).last_leg);
  EXPECT_FALSE(sim::summarize(r, plan({{2250, 250}, {1250, 250}})).last_leg);
}

// The verdict: every planned point passed within the tolerance, every
// planned photo taken, contacts only when the plan caps them.
TEST(RunSummary, VerdictOnThePlan) {
  struct Case {
    const char* what;
    std::vector<sim::Point> points;
    std::vector<int> photos;
    double tolerance;
    std::optional<int> max_contacts;
    bool failed_photo;  // treasure_3.jpg came while the camera failed
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"all passed", {{2250, 250}, {1250, 1750}}, {3}, 450, {}, false, {}},
      {"photo only", {}, {3}, 450, {}, false, {}},
      {"600 mm off",
       {{2250, 250}, {1850, 1000}},
       {},
       450,
       {},
       false,
       {"point 2 (1850, 1000) missed by 600 mm"}},
      {"a tighter tolerance",
       {{1200, 1750}},
       {},
       40,
       {},
       false,
       {"point 1 (1200, 1750) missed by 50 mm"}},
      {"beyond twice the tolerance",
       {{2250, 250}, {2250, 2000}},
       {},
       450,
       {},
       false,
       {"point 2 (2250, 2000) not reached"}},
      {"photos missing",
       {{2250, 250}},
       {4, 3},
       450,
       {},
       true,
       {"photo 4 missing", "photo 3 missing"}},
      {"contacts within the cap", {{2250, 250}}, {}, 450, 1, false, {}},
      {"contacts over the cap",
       {{2250, 250}},
       {},
       450,
       0,
       false,
       {"1 contact (at most 0 allowed)"}},
  };
  for (const auto& c : cases) {
    auto r = drive();
    if (c.failed_photo) r.events[1].ok = false;
    auto sc = plan(c.points);
    for (int n : c.photos) sc.planned_photos.push_back({n, 0, 0});
    sc.plan_tolerance_mm = c.tolerance;
    sc.plan_max_contacts = c.max_contacts;
    auto s = sim::summarize(r, sc);
    ASSERT_TRUE(s.verdict) << c.what;
    EXPECT_EQ(s.verdict->reasons, c.reasons) << c.what;
    EXPECT_EQ(s.verdict->completed, c.reasons.empty()) << c.what;
  }
  // The worst corner counts only the points within reach, and the summary
  // says so beside the points not reached; it names no closest approach
  // for a point not reached, and ends with the verdict.
  auto sc = plan({{1850, 1000}, {2250, 2000}});
  auto s = sim::summarize(drive(), sc);
  EXPECT_NEAR(s.worst_corner, 600, 1e-6);
  EXPECT_TRUE(s.corners[0].reached);
  EXPECT_FALSE(s.corners[1].reached);
  std::string text = sim::summary_text(drive(), sc, s);
  EXPECT_NE(text.find("route against the plan (closest approach of the true path within 900 mm):\n"
                      "  planned ( 1850,  1000)  passed ( 1250,  1000)  off  600 mm at 5.5 s\n"
                      "  planned ( 2250,  2000)  not reached\n"
                      "  1 of 2 points not reached; the worst of the others 600 mm off\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.find("route not completed")),
            "route not completed: point 1 (1850, 1000) missed by 600 mm, point 2 (2250, 2000) not "
            "reached\n");
  // No plan, no verdict.
  EXPECT_FALSE(sim::summarize(drive(), plan({})).verdict);
}

// Each kind of event in words, as events.csv writes it and readers of the
// file take it apart.
TEST(RunEvents, DetailInWords) {
  using K = sim::EventKind;
  const struct {
    sim::RunEvent e;
    const char* detail;
  } cases[] = {
      {{.kind = K::Contact, .bumper = sim::Bumper::Right, .ball = true}, "right ball"},
      {{.kind = K::Contact, .bumper = sim::Bumper::Rear}, "rear"},
      {{.kind = K::Photo, .file = "treasure_3.jpg"}, "treasure_3.jpg"},
      {{.kind = K::Photo, .file = "treasure_3.jpg", .ok = false},
       "treasure_3.jpg (camera failing)"},
      {{.kind = K::Upload, .file = "thief.jpg", .bytes = 3820}, "thief.jpg uploaded (3820 bytes)"},
      {{.kind = K::Upload,
        .file = "treasure_3.jpg",
        .ok = false,
        .failure = sim::UploadFailure::NoPicture},
       "upload of treasure_3.jpg failed: no such picture"},
      {{.kind = K::Upload, .file = "a.jpg", .ok = false, .failure = sim::UploadFailure::Refused},
       "upload of a.jpg failed: refused by the upload script"},
      {{.kind = K::Upload,
        .file = "a.jpg",
        .ok = false,
        .failure = sim::UploadFailure::Other,
        .said = "lost"},
       "upload of a.jpg failed: lost"},
      {{.kind = K::Fault,
        .device = sim::FaultDevice::I2cBoard,
        .fault = sim::FaultKind::Unplugged,
        .begin = true},
       "i2c unplugged begin"},
      {{.kind = K::Fault,
        .device = sim::FaultDevice::Camera,
        .fault = sim::FaultKind::Hanging,
        .begin = false},
       "camera hanging end"},
      {{.kind = K::Input, .typed = "\n\n"}, "\n\n"},
      {{.kind = K::Thief, .place = {2750.4, 4299.6}}, "ran to (2750, 4300)"},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::event_detail(c.e), c.detail);
}

// A treasure's number is read only from a name the programs write
// ("treasure_%d.jpg"); any other picture has none.
TEST(PhotoNames, TreasureNumberOnlyFromATreasuresPhoto) {
  const struct {
    const char* file;
    std::optional<int> number;
  } cases[] = {
      {"treasure_3.jpg", 3},
      {"treasure_-2147483648.jpg", INT32_MIN},
      {"treasure_2147483648.jpg", std::nullopt},
      {"treasure_.jpg", std::nullopt},
      {"treasure_+3.jpg", std::nullopt},
      {"treasure_ 3.jpg", std::nullopt},
      {"treasure_3.jpg.part", std::nullopt},
      {"treasure_3", std::nullopt},
      {"thief.jpg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::treasure_number(c.file), c.number) << c.file;
  EXPECT_EQ(sim::treasure_photo(-1), "treasure_-1.jpg");
  EXPECT_TRUE(sim::ball_finder_picture("thief.jpg"));
  EXPECT_FALSE(sim::ball_finder_picture("treasure_3.jpg"));
}

TEST(Json, StringsAreEscapedAndAnyBytesMakeValidJson) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a \"q\" \\ b", "\"a \\\"q\\\" \\\\ b\""},
      {"line\nend\r\ttab", "\"line\\nend\\r\\ttab\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"キャリブレーション", "\"キャリブレーション\""},
      {"bad \xff\xc3 and overlong \xc0\xaf", "\"bad \\ufffd\\ufffd and overlong \\ufffd\\ufffd\""},
      {"cut \xe3\x82", "\"cut \\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sim::json_string(c.in), c.out) << c.in;
    EXPECT_NO_THROW(sim::json::parse(sim::json_string(c.in))) << c.in;
  }
  sim::Json o = sim::Json::object();
  o.set("nan", std::nan(""));
  o.set("mm", sim::Json(-0.04, 1));
  o.set("n", int64_t{-5000000000});
  o.set("empty", sim::Json::array());
  auto v = sim::json::parse(o.dump());
  EXPECT_TRUE(v["nan"].is_null());
  EXPECT_EQ(v["mm"].n, 0);
  EXPECT_EQ(v["n"].n, -5e9);
  EXPECT_TRUE(v["empty"].items.empty());
  EXPECT_THROW(sim::json::parse("{\"a\": 1,}"), std::runtime_error) << "the reader is strict";
}

TEST(RunSummary, PoseAtTakesTheSampleAtOrBefore) {
  auto r = drive();
  EXPECT_EQ(sim::pose_at(r.path, -1).x, 2250);
  // 1.005 s falls between samples: the one at 1.00 has x 1750 and the next 1745, so interpolating
  // or rounding up would fail.
  EXPECT_NEAR(sim::pose_at(r.path, 1.005).x, 1750, 1e-6);
  // A time past the end gives the last sample, just as one before the start gives the first.
  EXPECT_NEAR(sim::pose_at(r.path, 1e9).y, 1650, 1e-6);
}

TEST(RunReport, WritesRecordsSummaryAndPicture) {
  auto r = drive();
  r.out = "OK!!";
  r.err = "uvccapture: no picture from the camera\n";
  r.events.push_back({.t = 5, .kind = sim::EventKind::Input, .typed = "a,\"b\"\n"});
  r.events.push_back({.t = 5.5, .kind = sim::EventKind::Input, .typed = "C:\\x\r\n"});
  r.events.push_back(
      {.t = 6, .kind = sim::EventKind::Upload, .file = "thief.jpg", .ok = false, .said = "lost"});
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
  EXPECT_NE(events.find("4.300,upload,treasure_3.jpg uploaded (3141 bytes),1250.0,"),
            std::string::npos)
      << events;
  // One line per event, line ends and backslashes escaped inside a field;
  // the ball finder's picture left out.
  EXPECT_NE(events.find("\n5.000,input,\"a,\"\"b\"\"\\n\",0.0,"), std::string::npos) << events;
  EXPECT_NE(events.find("\n5.500,input,C:\\\\x\\r\\n,0.0,"), std::string::npos) << events;
  EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1 + 6) << events;
  EXPECT_EQ(events.find('\r'), std::string::npos);
  EXPECT_EQ(events.find("photo,thief.jpg"), std::string::npos) << events;
  EXPECT_EQ(read("stdout.txt"), "OK!!");
  EXPECT_EQ(read("stderr.txt"), r.err);
  EXPECT_EQ(read("summary.txt"), text);
  EXPECT_NE(text.find("legs: 2 forward runs, 1 back-offs, 1 turns, 2600 mm driven\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("contacts: 1 (front 1, left 0, right 0, other 0)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("treasure_3.jpg at (1250, 250) heading 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("photos: 1 treasure or other, 1 by the ball finder\n"), std::string::npos)
      << text;
  // The uploads as the photos: the ball finder's only counted.
  EXPECT_NE(text.find("uploads: 1 treasure or other (0 failed), 1 by the ball finder (1 failed)\n"
                      "      4.3 s  treasure_3.jpg uploaded (3141 bytes)\nroute "),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("end pose: (1250, 1650) heading 0.0; planned (1250, 1750) heading 0: off 100 mm"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - 16), "route completed\n") << text;
  // summary.json: the same figures for a script.
  auto j = sim::json::parse(read("summary.json"));
  EXPECT_EQ(j["format"].n, 2);
  EXPECT_EQ(j["clock"].s, "real");
  EXPECT_EQ(j["scenario"].s, "hand");
  EXPECT_EQ(j["end_reason"].s, r.stop_reason);
  EXPECT_TRUE(j["exit_status"].is_null()) << "the program still ran";
  EXPECT_EQ(j["legs"].n, 2);
  EXPECT_EQ(j["backoffs"].n, 1);
  EXPECT_NEAR(j["travelled_mm"].n, 2600, 2);
  EXPECT_EQ(j["contacts"][0]["side"].s, "front");
  EXPECT_EQ(j["photos"]["ball_finder"].n, 1);
  ASSERT_EQ(j["photos"]["files"].items.size(), 1u);
  EXPECT_EQ(j["photos"]["files"][0]["file"].s, "treasure_3.jpg");
  EXPECT_EQ(j["photos"]["files"][0]["treasure"].n, 3);
  EXPECT_EQ(j["uploads"][0]["text"].s, "treasure_3.jpg uploaded (3141 bytes)");
  EXPECT_TRUE(j["uploads"][0]["ok"].b());
  ASSERT_EQ(j["corners"].items.size(), 3u);
  EXPECT_NEAR(j["corners"][2]["planned_y_mm"].n, 1750, 1e-9);
  EXPECT_NEAR(j["worst_corner_mm"].n, 0, 0.05);
  EXPECT_NEAR(j["end"]["distance_mm"].n, 100, 0.05);
  EXPECT_NEAR(j["end"]["heading_error_deg"].n, 0, 0.005);
  EXPECT_TRUE(j["verdict"]["completed"].b());
  EXPECT_TRUE(j["verdict"]["reasons"].items.empty());
  EXPECT_EQ(j["reply_delay_ms"]["replies"].n, 0);
  EXPECT_EQ(j["host"]["lateness"]["updates"].n, 0);
  EXPECT_TRUE(j["host"]["cpu_s"]["user"].is_null()) << "not measured";
  EXPECT_FALSE(j["host"]["pace"]["held_off"].b());
  EXPECT_TRUE(j["host"]["stuck_threads"].items.empty());
  EXPECT_EQ(read("run.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Asked for, the ball finder's pictures are listed too.
  sim::write_report(r, plan({}), dir.string(), true);
  EXPECT_NE(read("events.csv").find("\n4.250,photo,thief.jpg,1250.0,250.0,0.00\n"),
            std::string::npos);
  EXPECT_NE(read("run.svg").find("<svg"), std::string::npos);
  fs::remove_all(dir);
}

// The figures of the machine's time (the world's lateness, the pace at the
// wheels, processor time, threads that left lockstep) are all in "host",
// so two runs compare without it; the text tells them on the real clock
// only, and lists stuck threads on either.
TEST(RunReport, MachineFiguresAreKeptApart) {
  struct Case {
    const char* clock;
    bool stuck;
    bool timing_lines;  // the lateness and pace lines in summary.txt
  } cases[] = {{"real", false, true}, {"sim", false, false}, {"sim", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clock) + (c.stuck ? ", a thread stuck" : ""));
    auto r = drive();
    r.clock = c.clock;
    r.lateness.count = 3000;
    r.lateness.p99_us = 6500;
    r.lateness.max_us = 9000;
    r.reply_delay.count = 40;
    r.reply_delay.p99_us = 1500;
    r.pace.longest_pause_ms = 180;
    r.pace.longest_pause_at = 2.5;
    r.pace.held_off_ms = 180;
    r.pace.held_off_at = 2.5;
    r.cpu = {1.25, 0.5, 0.75, 0.25};
    if (c.stuck) r.stuck.push_back({12345678, 41, 43, "spin", "clock_gettime", "running"});
    auto scenario = plan({{2250, 250}});
    auto s = sim::summarize(r, scenario);
    std::string text = sim::summary_text(r, scenario, s);
    EXPECT_NE(text.find(std::string("\nclock: ") + (c.clock == std::string("sim")
                                                         ? "simulated"
                                                         : "real")),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("at the 99th percentile") != std::string::npos, c.timing_lines) << text;
    EXPECT_EQ(text.find("held off the processor for 180 ms") != std::string::npos,
              c.timing_lines)
        << text;
    EXPECT_EQ(text.find("1 thread ran on outside the simulated clock (the run left lockstep):\n"
                        "     12.3 s  spin (pid 41, tid 43), last call clock_gettime, now "
                        "running\n") != std::string::npos,
              c.stuck)
        << text;

    auto j = sim::json::parse(sim::summary_json(r, scenario, s));
    EXPECT_EQ(j["format"].n, 2);
    EXPECT_EQ(j["clock"].s, c.clock);
    for (const char* moved : {"lateness", "cpu_s", "pace", "stuck_threads"})
      EXPECT_EQ(j.members.count(moved), 0u) << moved << " belongs in host";
    EXPECT_NEAR(j["reply_delay_ms"]["p99"].n, 1.5, 1e-9) << "a figure of the run";
    const auto& host = j["host"];
    EXPECT_EQ(host["lateness"]["updates"].n, 3000);
    EXPECT_NEAR(host["lateness"]["p99_ms"].n, 6.5, 1e-9);
    EXPECT_NEAR(host["cpu_s"]["user"].n, 1.25, 1e-9);
    EXPECT_NEAR(host["cpu_s"]["sim_system"].n, 0.25, 1e-9);
    EXPECT_TRUE(host["pace"]["held_off"].b());
    EXPECT_NEAR(host["pace"]["held_off_ms"].n, 180, 1e-9);
    ASSERT_EQ(host["stuck_threads"].items.size(), c.stuck ? 1u : 0u);
    if (c.stuck) {
      const auto& t = host["stuck_threads"][0];
      EXPECT_NEAR(t["t_s"].n, 12.346, 1e-9);
      EXPECT_EQ(t["name"].s, "spin");
      EXPECT_EQ(t["pid"].n, 41);
      EXPECT_EQ(t["tid"].n, 43);
      EXPECT_EQ(t["last_call"].s, "clock_gettime");
      EXPECT_EQ(t["now_in"].s, "running");
    }
  }
}

// summary.json's figures of the program's end and of the plan are the run's
// own: the exit status null only while the program ran on, the tolerance
// the plan's.
TEST(RunReport, JsonTellsTheExitStatusAndTheTolerance) {
  for (int status : {-1, 0, 3}) {
    auto r = drive();
    r.status = status;
    for (double tolerance : {40.0, 450.0}) {
      auto sc = plan({{2250, 250}});
      sc.plan_tolerance_mm = tolerance;
      auto j = sim::json::parse(sim::summary_json(r, sc, sim::summarize(r, sc)));
      if (status < 0)
        EXPECT_TRUE(j["exit_status"].is_null());
      else
        EXPECT_EQ(j["exit_status"].n, status);
      EXPECT_EQ(j["verdict"]["tolerance_mm"].n, tolerance);
    }
  }
}

// A run is held off when the pause the machine explains is over the limit;
// the longest pause alone (the program's own stand) is no sign of load.
TEST(RunReport, HeldOffIsTheExplainedPauseNotTheLongest) {
  const struct {
    const char* what;
    double longest_ms, held_off_ms;
    bool held_off;
  } cases[] = {
      {"a long pause the machine does not explain", 180, 0, false},
      {"a shorter pause the machine explains", 180, 80, true},
      {"an explained pause at the limit", 180, sim::kHeldOffMs, false},
  };
  for (const auto& c : cases) {
    auto r = drive();
    r.pace.longest_pause_ms = c.longest_ms;
    r.pace.longest_pause_at = 2.5;
    r.pace.held_off_ms = c.held_off_ms;
    r.pace.held_off_at = 3.5;
    auto sc = plan({});
    auto s = sim::summarize(r, sc);
    EXPECT_EQ(sim::held_off(r), c.held_off) << c.what;
    auto j = sim::json::parse(sim::summary_json(r, sc, s));
    EXPECT_EQ(j["host"]["pace"]["held_off"].b(), c.held_off) << c.what;
    std::string text = sim::summary_text(r, sc, s);
    EXPECT_NE(text.find("driving: the program left its wheels 180 ms without a request at 2.5 s"),
              std::string::npos)
        << c.what << "\n" << text;
    EXPECT_EQ(text.find("held off the processor") != std::string::npos, c.held_off)
        << c.what << "\n" << text;
  }
}

TEST(RunReport, UnwritableFolderIsAnError) {
  // /proc lets nobody create folders, not even root, so the test holds whoever runs it.
  EXPECT_THROW(sim::write_report(drive(), plan({}), "/proc/no/such/folder"), std::exception);
}

}  // namespace
