// scripts/campaign as a user runs it: the report rebuilt from hand-made run
// folders (on either clock: good, failed and late, a thread out of lockstep,
// a broken summary.json, one never run), the report's picture drawn from the
// verdicts and the end errors, two short patrol runs side by side
// through GNU parallel and resumed, the same seeds one at a time and three at
// a time, a simulator that hangs, and a path too far off to draw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as an empty string, so a check for content in it fails instead
// of throwing.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Creates the folders on the way, so a test can write straight to a run folder that does not exist
// yet.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// runs.csv's rows by seed, each a map from column to value (quoted fields
// as Python's csv module writes them).
std::map<std::string, std::map<std::string, std::string>> runs_csv(const fs::path& p) {
  // Starts with one empty row so that rows.back() is valid from the first character. Fields are
  // stored only at a comma or line end, so the last line needs its newline to be complete.
  std::vector<std::vector<std::string>> rows(1);
  std::string text = read(p), field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A doubled quote inside a quoted field stands for one quote character: "a""b" reads as a"b.
    // This must be tested before the single quote, which would otherwise end the field.
    if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
      field += c;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (!quoted && c == '\n') {
      rows.back().push_back(field);
      field.clear();
      // Opens the next row at once, so a file ending in a newline leaves an empty last row, which
      // is skipped below.
      rows.emplace_back();
    } else if (quoted || c != '\r') {
      field += c;
    }
  }
  std::map<std::string, std::map<std::string, std::string>> out;
  for (size_t r = 1; r < rows.size(); ++r) {
    if (rows[r].empty()) continue;
    EXPECT_EQ(rows[r].size(), rows[0].size()) << "row " << r;
    // The first column is the key, so two rows for the same seed would merge into one and show up
    // as a wrong row count in the tests.
    auto& row = out[rows[r][0]];
    // Bounded by both lengths, so a row shorter or longer than the header fails the size check
    // above without reading out of range.
    for (size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c) row[rows[0][c]] = rows[r][c];
  }
  return out;
}

class Campaign : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("campaign_test." + std::to_string(::getpid()));
    // The process id keeps test processes running together apart, but ids are reused, so a
    // leftover folder of the same name is cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // scripts/campaign with these arguments, into dir/<folder>; its output in `out`.
  int campaign(std::vector<std::string> args, const std::string& build = BUILD_DIR,
               const char* folder = "c") {
    args.insert(args.begin(), {std::string(SOURCE_DIR) + "/scripts/campaign", "--out",
                               (dir / folder).string(), "--build", build});
    std::string log = (dir / "log.txt").string();
    int code = test_support::wait_program(test_support::start_program({args, log, "", {}}));
    out = read(log);
    return code;
  }

  void expect_pictures() {
    // The eight bytes are the PNG signature; the picture's content is not compared.
    EXPECT_EQ(read(dir / "c" / "report.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_NE(read(dir / "c" / "report.svg").find("<svg"), std::string::npos);
  }

  fs::path dir;
  std::string out;
};

// The last row, at 40 s, agrees with the duration and end position that summary() writes, so path
// and summary describe the same drive.
const char kPath[] =
    "t_s,x_mm,y_mm,heading_deg\n0.0,2250,250,0.5\n10.0,1250,250,270\n20.0,1250,1750,0\n"
    "30.0,1150,4250,0\n40.0,2100,4250,88\n";

// A summary.json as robot-sim writes it; `host` holds the machine's figures.
struct Summary {
  bool completed = true;
  std::string reasons;  // JSON strings, comma-separated
  double lateness_p99 = 0.4, reply_p99 = 2.5, held_off_ms = 0;
  const char* clock = "real";
  std::string stuck;  // host.stuck_threads' items
  const char* exit_status = "null";
  const char* end_reason = "idle";
};

std::string summary(const Summary& m) {
  std::ostringstream s;
  s << R"({"format": 2, "clock": ")" << m.clock
    << R"(", "scenario": "x", "program": "robot_mission", "end_reason": ")" << m.end_reason
    << R"(", "exit_status": )" << m.exit_status
    << R"(, "duration_s": 40.0, "legs": 4, "backoffs": 0, "turns": 3,
    "travelled_mm": 5000.0,
    "contacts": [{"t_s": 12.3, "side": "front", "x_mm": 1250, "y_mm": 300}],
    "photos": {"ball_finder": 100, "files": [
      {"t_s": 20.0, "file": "treasure_3.jpg", "treasure": 3, "x_mm": 1250, "y_mm": 1750},
      {"t_s": 30.0, "file": "treasure_4.jpg", "treasure": 4, "x_mm": 1150, "y_mm": 4250},
      {"t_s": 31.0, "file": "bench.jpg", "treasure": null, "x_mm": 1150, "y_mm": 4250}]},
    "uploads": [],
    "corners": [{"planned_x_mm": 2250, "planned_y_mm": 250, "reached": true,
                 "distance_mm": 3.0, "t_s": 0.0}],
    "worst_corner_mm": 228.0,
    "end": {"x_mm": 2100, "y_mm": 4250, "heading_deg": 88, "distance_mm": 50.0,
            "heading_error_deg": -2.0},
    "verdict": {"completed": )"
    << (m.completed ? "true" : "false") << R"(, "reasons": [)" << m.reasons << R"(]},
    "reply_delay_ms": {"replies": 2000, "mean": 1.6, "p99": )"
    << m.reply_p99 << R"(, "max": 4.0},
    "host": {
      "cpu_s": {"user": 7.9, "system": 12.7},
      "lateness": {"updates": 4000, "mean_ms": 0.1, "p99_ms": )"
    << m.lateness_p99 << R"(, "max_ms": 3.0, "over_10ms": 0},
      "pace": {"longest_pause_ms": )"
    << std::max(m.held_off_ms, 14.0) << R"(, "held_off": )"
    << (m.held_off_ms > 0 ? "true" : "false") << R"(, "held_off_ms": )" << m.held_off_ms << R"(},
      "stuck_threads": [)"
    << m.stuck << "]}}";
  return s.str();
}

// Seeds 1 to 13 draw reply latencies of 1.51, 7.67, 2.28, 2.27, 5.17, 6.45,
// 2.93, 2.2, 3.97, 4.79, 3.89, 4.06 and 2.44 ms. On the real clock a late
// world, slow replies or a held-off program each make a run untrustworthy;
// on the simulated clock those are the machine's figures and only a thread
// out of lockstep does. A route robot-sim calls completed still fails when
// the program failed or the time limit ended the run.
TEST_F(Campaign, ReportFromRunFolders) {
  Summary late;
  late.completed = false;
  late.reasons = R"("point 4 (1150, 4250) missed by 612 mm", "photo 3 missing")";
  late.lateness_p99 = 6.5;
  late.reply_p99 = 40;
  late.held_off_ms = 180;
  Summary late_sim = late;
  late_sim.completed = true;
  late_sim.reasons = "";
  late_sim.clock = "sim";
  Summary failed_program;
  failed_program.exit_status = "3";
  Summary timed_out;
  timed_out.end_reason = "time limit of 240 s reached";
  // One fidelity rule broken at a time; replies 9 ms after 4.79 ms drawn are
  // within the slack of the drawn latency.
  Summary late_world, slow_replies, held_off, replies_as_drawn;
  late_world.lateness_p99 = 6.5;
  slow_replies.reply_p99 = 9.5;
  held_off.held_off_ms = 180;
  replies_as_drawn.reply_p99 = 9;
  Summary stuck;
  stuck.clock = "sim";
  stuck.stuck = R"({"t_s": 12.5, "name": "spin", "pid": 41, "tid": 43,
                    "last_call": "clock_gettime", "now_in": "running"})";
  struct Case {
    const char* seed;
    std::string summary;  // empty: no run folder
    const char* clock;    // in runs.csv
    const char* verdict;
    std::string reasons;  // ending in "...": how they begin
    const char* trustworthy;
    std::string fidelity;
  } cases[] = {
      {"1", summary({}), "real", "completed", "", "yes", ""},
      {"2", summary(late), "real", "failed",
       "point 4 (1150, 4250) missed by 612 mm; photo 3 missing", "no",
       "world lateness p99 6.50 ms over 5.0 ms; reply delay p99 40.0 ms for 7.67 ms drawn; "
       "program held off the processor for 180 ms while driving"},
      {"3", "{\"format\": 2, \"verdict\": {\"comp", "", "failed", "summary.json unreadable...",
       "unknown", "no records"},
      {"4", "", "", "failed", "no summary.json", "unknown", "no records"},
      {"5", summary(late_sim), "sim", "completed", "", "yes",
       "simulated clock: as trustworthy as its settings"},
      {"6", summary(stuck), "sim", "completed", "", "no",
       "1 thread ran on outside the simulated clock (spin)"},
      // Before summary.json named its clock: the real one, its figures at the top.
      {"7",
       R"({"format": 1, "verdict": {"completed": true, "reasons": []},
           "lateness": {"p99_ms": 6.5}, "reply_delay_ms": {"p99": 2.0},
           "pace": {"held_off": false, "held_off_ms": 0}})",
       "real", "completed", "", "no", "world lateness p99 6.50 ms over 5.0 ms"},
      {"8", summary(failed_program), "real", "failed", "exit status 3", "yes", ""},
      {"9", summary(timed_out), "real", "failed", "ended by time limit of 240 s reached", "yes",
       ""},
      {"10", summary(replies_as_drawn), "real", "completed", "", "yes", ""},
      {"11", summary(late_world), "real", "completed", "", "no",
       "world lateness p99 6.50 ms over 5.0 ms"},
      {"12", summary(slow_replies), "real", "completed", "", "no",
       "reply delay p99 9.5 ms for 4.06 ms drawn"},
      {"13", summary(held_off), "real", "completed", "", "no",
       "program held off the processor for 180 ms while driving"},
  };
  for (const Case& c : cases) {
    if (c.summary.empty()) continue;
    write(dir / "c" / (std::string("seed-") + c.seed) / "path.csv", kPath);
    write(dir / "c" / (std::string("seed-") + c.seed) / "summary.json", c.summary);
  }
  ASSERT_EQ(campaign({"--report", "--runs", "13", "--first-seed", "1"}), 0) << out;

  auto rows = runs_csv(dir / "c" / "runs.csv");
  ASSERT_EQ(rows.size(), 13u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("seed ") + c.seed);
    auto& row = rows[c.seed];
    EXPECT_EQ(row["clock"], c.clock);
    EXPECT_EQ(row["verdict"], c.verdict);
    if (c.reasons.ends_with("..."))
      EXPECT_EQ(row["reasons"].rfind(c.reasons.substr(0, c.reasons.size() - 3), 0), 0u)
          << row["reasons"];
    else
      EXPECT_EQ(row["reasons"], c.reasons);
    EXPECT_EQ(row["trustworthy"], c.trustworthy);
    EXPECT_EQ(row["fidelity"], c.fidelity);
  }
  EXPECT_EQ(rows["1"]["latency_ms"], "1.51");
  EXPECT_EQ(rows["1"]["worst_corner_mm"], "228.0");
  EXPECT_EQ(rows["1"]["end_mm"], "50.0");
  EXPECT_EQ(rows["1"]["end_deg"], "-2.0");
  EXPECT_EQ(rows["1"]["contacts"], "1");
  EXPECT_EQ(rows["1"]["treasure_photos"], "2");
  EXPECT_EQ(rows["1"]["held_off_ms"], "0");
  EXPECT_EQ(rows["2"]["held_off_ms"], "180");
  EXPECT_EQ(rows["2"]["lateness_p99_ms"], "6.5");
  EXPECT_EQ(rows["5"]["lateness_p99_ms"], "6.5") << "kept, as the machine's figure";

  EXPECT_NE(out.find("campaign: 8 of 13 runs completed the route\n"), std::string::npos) << out;
  EXPECT_NE(out.find("end-pose error: worst 50 mm, median 50 mm (of 10 runs"), std::string::npos)
      << out;
  EXPECT_NE(out.find("failed seeds: 2 3 4 8 9 "), std::string::npos) << out;
  EXPECT_NE(out.find("): 2 3 4 6 7 11 12 13\n"), std::string::npos) << out;
  expect_pictures();
}

// A path that runs off to an absurd distance makes no picture of that size:
// campaign-report says so at once and the campaign still reports.
TEST_F(Campaign, PathFarOffTheCourseGetsNoPicture) {
  write(dir / "c/seed-1/path.csv", std::string(kPath) + "50.0,1e300,250,0\n");
  write(dir / "c/seed-1/summary.json", summary({}));
  ASSERT_EQ(campaign({"--report", "--runs", "1", "--first-seed", "1"}), 0) << out;
  EXPECT_NE(out.find("campaign: campaign-report failed: campaign-report: cannot write " +
                     (dir / "c" / "report.svg").string() +
                     ": the picture would be over 32767 px a side\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(dir / "c" / "report.png"));
  EXPECT_NE(out.find("campaign: 1 of 1 runs completed the route\n"), std::string::npos) << out;
}

// campaign-report draws each run by the campaign's verdict (verdicts.json)
// and places its end on the chart by summary.json's end error: judged by the
// picture's colours (cairo names each fill and stroke's colour in the SVG)
// and its chart's grid lines, against a campaign of two good runs.
TEST_F(Campaign, ReportDrawsTheVerdictsAndTheEndErrorsOfTheRecords) {
  const std::string kCompleted = "rgb(10%,55%,20%)", kFailed = "rgb(85%,15%,10%)",
                    kGrid = "rgb(88%,88%,88%)";
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  struct Colours {
    size_t completed, failed, grid;
  };
  // Seeds 1 and 2: each run's verdict and summary.json's end error (-1: none).
  auto draw = [&](const char* verdict2, double end1, double end2) {
    const fs::path c = dir / "r";
    fs::remove_all(c);
    std::string runs;
    for (int seed : {1, 2}) {
      double end = seed == 1 ? end1 : end2;
      const fs::path run = c / ("seed-" + std::to_string(seed));
      write(run / "path.csv", kPath);
      write(run / "summary.json",
            end < 0 ? std::string("{\"end\": null}")
                    : "{\"end\": {\"distance_mm\": " + std::to_string(end) + "}}");
      runs += std::string(runs.empty() ? "" : ", ") + "{\"seed\": " + std::to_string(seed) +
              ", \"verdict\": \"" + (seed == 1 ? "completed" : verdict2) +
              "\", \"trustworthy\": \"yes\"}";
    }
    write(c / "verdicts.json", "{\"runs\": [" + runs + "]}\n");
    write(c / "runs.csv", "seed,verdict\n1,completed\n2," + std::string(verdict2) + "\n");
    const std::string log = (dir / "report-log.txt").string();
    EXPECT_EQ(test_support::wait_program(test_support::start_program(
                  {{std::string(BUILD_DIR) + "/bin/campaign-report",
                    std::string(SOURCE_DIR) + "/sim/scenarios/patrol.toml", c.string()},
                   log,
                   "",
                   {}})),
              0)
        << read(log);
    const std::string svg = read(c / "report.svg");
    return Colours{count(svg, kCompleted), count(svg, kFailed), count(svg, kGrid)};
  };
  const Colours good = draw("completed", 100, 400);
  // Its path, its end arrow and its dot on the chart turn from green to red.
  const Colours failed = draw("failed", 100, 400);
  EXPECT_EQ(failed.completed, good.completed - 3);
  EXPECT_GT(failed.failed, good.failed + 2);
  // No end error: a red cross under the chart's axis in place of its dot.
  const Colours no_end = draw("completed", -1, 400);
  EXPECT_EQ(no_end.completed, good.completed - 1);
  EXPECT_EQ(no_end.failed, good.failed + 1);
  // The chart's scale follows the largest end error: 0-450 mm by 50 (ten
  // lines) for 400; 0-3000 by 1000 (four) for 2500; the course's grid is one.
  EXPECT_EQ(good.grid, 1u + 10u);
  EXPECT_EQ(draw("completed", 100, 2500).grid, 1u + 4u);
}

// Two patrol runs cut short by a time limit, side by side: each has its own
// folder and is judged as failed; --resume runs neither again.
TEST_F(Campaign, ShortRunsSideBySideThenResumed) {
  ASSERT_EQ(campaign({"--runs", "2", "--first-seed", "5", "--jobs", "2", "--time-limit", "3"}), 0)
      << out;
  for (const char* seed : {"5", "6"}) {
    fs::path run = dir / "c" / (std::string("seed-") + seed);
    EXPECT_TRUE(fs::exists(run / (std::string("seed-") + seed + ".toml")));
    EXPECT_TRUE(fs::exists(run / "path.csv"));
    EXPECT_TRUE(fs::exists(run / "summary.json"));
    EXPECT_NE(out.find(std::string("seed   ") + seed + "  latency"), std::string::npos) << out;
  }
  EXPECT_NE(out.find("ended by time limit of 3 s reached"), std::string::npos) << out;
  auto rows = runs_csv(dir / "c" / "runs.csv");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["5"]["clock"], "sim") << "robot-sim's default";
  EXPECT_EQ(rows["5"]["verdict"], "failed");
  EXPECT_EQ(rows["5"]["end_reason"], "time limit of 3 s reached");
  EXPECT_EQ(rows["6"]["verdict"], "failed");
  // Each run starts at patrol.toml's start, (2250, 250), moved by its drawn error.
  for (const char* seed : {"5", "6"}) {
    std::istringstream path(read(dir / "c" / (std::string("seed-") + seed) / "path.csv"));
    std::string header, first;
    std::getline(path, header);
    std::getline(path, first);
    double t = 0, x = 0, y = 0;
    ASSERT_EQ(std::sscanf(first.c_str(), "%lf,%lf,%lf", &t, &x, &y), 3) << first;
    EXPECT_NEAR(x, 2250 + std::stod(rows[seed]["start_dx_mm"]), 0.01) << seed;
    EXPECT_NEAR(y, 250 + std::stod(rows[seed]["start_dy_mm"]), 0.01) << seed;
  }
  expect_pictures();

  auto before = fs::last_write_time(dir / "c/seed-5/summary.json");
  ASSERT_EQ(campaign({"--runs", "3", "--first-seed", "4", "--jobs", "2", "--time-limit", "1",
                      "--resume"}),
            0)
      << out;
  EXPECT_NE(out.find("2 of 3 runs finished before; running the other 1"), std::string::npos)
      << out;
  EXPECT_EQ(fs::last_write_time(dir / "c/seed-5/summary.json"), before);
  EXPECT_EQ(runs_csv(dir / "c" / "runs.csv").size(), 3u);
}

// On the simulated clock no run depends on the others beside it: the same
// seeds one at a time and three at a time give the same runs.csv, but for
// the machine's columns, and the same path and events to the byte. 30 s of
// each run: the first two legs, the first treasure photo for two seeds.
TEST_F(Campaign, RunsSideBySideGiveTheSameResults) {
  const std::vector<std::string> args = {"--runs", "3", "--first-seed", "1", "--time-limit", "30"};
  auto with = [&](std::vector<std::string> a, const char* jobs) {
    a.insert(a.end(), {"--jobs", jobs});
    return a;
  };
  ASSERT_EQ(campaign(with(args, "1"), BUILD_DIR, "one"), 0) << out;
  ASSERT_EQ(campaign(with(args, "3"), BUILD_DIR, "three"), 0) << out;
  auto one = runs_csv(dir / "one" / "runs.csv");
  auto three = runs_csv(dir / "three" / "runs.csv");
  ASSERT_EQ(one.size(), 3u);
  ASSERT_EQ(three.size(), 3u);
  // The wall time, the machine, and the figures from summary.json's "host".
  const std::vector<std::string> machine = {"wall_s", "host", "lateness_p99_ms", "held_off_ms"};
  for (auto& [seed, row] : one) {
    SCOPED_TRACE("seed " + seed);
    EXPECT_EQ(row["clock"], "sim");
    EXPECT_EQ(row["trustworthy"], "yes") << row["fidelity"];
    EXPECT_NE(row["end_mm"], "") << "the run has an end pose";
    auto other = three[seed];
    for (const auto& column : machine) {
      row.erase(column);
      other.erase(column);
    }
    EXPECT_EQ(row, other);
    for (const char* file : {"path.csv", "events.csv"}) {
      std::string a = read(dir / "one" / ("seed-" + seed) / file);
      EXPECT_GT(a.size(), 100u) << file;
      EXPECT_TRUE(a == read(dir / "three" / ("seed-" + seed) / file)) << file << " differs";
    }
  }
}

// A simulator that never ends is stopped at the time limit plus the margin,
// and the campaign goes on to the next run and its report.
TEST_F(Campaign, HungRunIsRecordedAndTheCampaignGoesOn) {
  // exec makes sleep take the shell's place, so stopping the process started as the simulator ends
  // the sleep too, with no child left running.
  write(dir / "b/bin/robot-sim", "#!/bin/sh\nexec sleep 60\n");
  // A file written through a stream is not executable, so the permission is added before the
  // campaign tries to start it.
  fs::permissions(dir / "b/bin/robot-sim", fs::perms::owner_all);
  // With one job the runs follow each other, so a result for seed 2 proves that the campaign went
  // on after stopping seed 1.
  ASSERT_EQ(campaign({"--runs", "2", "--jobs", "1", "--time-limit", "1", "--hang-margin", "1"},
                     (dir / "b").string()),
            0)
      << out;
  auto rows = runs_csv(dir / "c" / "runs.csv");
  ASSERT_EQ(rows.size(), 2u);
  for (const char* seed : {"1", "2"}) {
    EXPECT_EQ(rows[seed]["verdict"], "failed");
    EXPECT_EQ(rows[seed]["reasons"], "hung: no end within 2 s; no summary.json") << seed;
  }
  // Neither run left a path to draw, so the campaign reports the lack of a picture and still exits
  // with 0.
  EXPECT_NE(out.find("no report picture"), std::string::npos) << out;
}

}  // namespace
