// What robot-sim knows of a program before it runs it: the file, the wiring
// its generation expects and whether it waits for a heading (as the build
// describes its programs), and the start warnings that follow from it.
#include "sim/runner/find_program.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/build_dirs.h"
#include "sim/runner/start_warnings.h"
#include "sim/scenario/scenario.h"

namespace sim {
namespace {

const std::string kBin = build::kBinDir;
const std::string kTestBin = build::kTestBinDir;

TEST(FindProgram, TheBuildSaysWhereAProgramIsHowItIsWiredAndWhetherItWaits) {
  const struct {
    std::string name;
    std::string path;
    Wiring wiring;
    bool waits;
  } cases[] = {
      {"robot_mission", kBin + "/robot_mission", Wiring::Mission, true},
      {"compass_run_bench", kBin + "/compass_run_bench", Wiring::Mission, true},
      {"stop_bench", kBin + "/stop_bench", Wiring::Legacy, false},
      {"controller_program", kBin + "/controller_program", Wiring::Legacy, false},
      {"io_bench", kBin + "/io_bench", Wiring::Mission, false},
      // A mission variant, not a deliverable: described by its own build.
      {"waypoint_mission", kTestBin + "/waypoint_mission", Wiring::Mission, true},
      // By its path, described by its file name.
      {kBin + "/../bin/motor_bench", kBin + "/motor_bench", Wiring::Legacy, false},
      // A program the build does not describe.
      {"clock_sleep_probe", kTestBin + "/clock_sleep_probe", Wiring::Mission, false},
  };
  for (const auto& c : cases) {
    Program p = find_program(c.name);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.path, c.path) << c.name;
    EXPECT_EQ(p.wiring, c.wiring) << c.name;
    EXPECT_EQ(p.waits_for_heading, c.waits) << c.name;
  }
  EXPECT_THROW(find_program("motor_bench_x"), ProgramError);
}

// A start heading that the compass reads as the zero for ever is let through
// with a warning, for the programs that wait for another heading only.
TEST(StartWarnings, AStuckHeadingIsWarnedOfForAProgramThatWaits) {
  const std::string course = "[course]\ncsv = \"4,0,1,1,1,1\\n\"\n";
  const std::string start = "[start]\nx = 2250\ny = 250\n";
  const struct {
    std::string extra;    // after the course
    std::string warning;  // begins the warning for a program that waits, "" none
  } cases[] = {
      // The robot's own start, which such a program gets past.
      {"", ""},
      {start, ""},
      // The compass sends tenths: below 0.05 right of the zero it reads 0.
      {start + "heading = 0\n", "key 'start.heading': 0 reads on the compass as"},
      {start + "heading = 0.04\n", "key 'start.heading': 0.04 "},
      {start + "heading = 360\n", "key 'start.heading': 360 "},
      {start + "heading = 0.05\n", ""},
      {start + "heading = -0.5\n", ""},
      {start + "heading = 0\n[noise]\ncompass_deg = 0.1\n", ""},
  };
  const Program mission = find_program("robot_mission");
  const Program variant = find_program("waypoint_mission");
  const Program bench = find_program("stop_bench");
  for (const auto& c : cases) {
    const std::string text = course + c.extra;
    Scenario s = parse_scenario(text, "s.toml");
    auto warnings = start_warnings(s, mission);
    EXPECT_TRUE(start_warnings(s, bench).empty()) << "a program that does not wait\n" << text;
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << text << warnings.front();
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << text;
    EXPECT_EQ(warnings[0].rfind("scenario s.toml: " + c.warning, 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("robot_mission waits for ever"), std::string::npos) << warnings[0];
    EXPECT_EQ(start_warnings(s, variant).size(), 1u) << text;
  }
}

}  // namespace
}  // namespace sim
