// Scenario files: what a good one gives, and the error a bad one gets.
#include "sim/scenario/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Loading the file with the sets is refused with an error beginning `want`.
void expect_refused(const std::string& path, const std::vector<std::string>& sets,
                    const std::string& want) {
  // The load runs only for its exception, so returning normally is the failure. ADD_FAILURE does
  // not end the test, which lets a table of cases go on after one wrongly accepted input. An
  // exception of a type unrelated to ScenarioError is not caught here and fails the calling test.
  try {
    sim::load_scenario(path, sets);
    ADD_FAILURE() << "accepted: " << path << (sets.empty() ? "" : " --set " + sets[0]);
  } catch (const sim::ScenarioError& e) {
    // Only the first want.size() characters are compared, so a case may stop where the message
    // goes on with a path, a column or a list. A message shorter than `want` comes back whole from
    // substr and cannot match.
    EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want)
        << (sets.empty() ? path : sets[0]);
  }
}

// Each test gets its own freshly made folder with one readable course file in it. Scenario texts
// go to s.toml in that folder, so a relative "courses/c.csv" in them resolves.
class ScenarioFile : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time out of each other's folder. Tests
  // within one process share the name, which works because they run in turn and TearDown empties
  // the place between them.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("scenario_test." + std::to_string(::getpid()));
    fs::create_directories(dir / "courses");
    std::ofstream(dir / "courses" / "c.csv") << "4,0,1,0,1,0\n";
  }
  // Runs after a failed ASSERT as well, so an aborted test leaves nothing for the next one to
  // find.
  void TearDown() override { fs::remove_all(dir); }
  // Every call overwrites the same s.toml, so only the latest text can be loaded. The temporary
  // stream is destroyed at the end of its statement, which puts the text on disk before the path
  // is returned.
  std::string write(const std::string& text) {
    std::string p = (dir / "s.toml").string();
    std::ofstream(p) << text;
    return p;
  }
  fs::path dir;
};

// Top-level keys have to stand before the first table header, since TOML gives any later key to
// the table above it. Whole numbers such as x = 2250 are accepted where a fractional one such as y
// = 250.5 is too.
TEST_F(ScenarioFile, FullScenarioGivesTypedSettings) {
  auto s = sim::load_scenario(write(R"(
program = "waypoint_mission"
wheels = "legacy"
time_limit = 90
idle_stop = 3
target_colour = "b"
[course]
file = "courses/c.csv"
[start]
x = 2250
y = 250.5
heading = 0.5
[ball]
x = 1000
y = 4000
flee_mm = 600
hideouts = [[2000, 4000], [3000, 1500.5]]
[controllers]
latency_ms = 2
[noise]
wheel_slip = 0.01
compass_deg = 0.5
seed = 7
[[operator]]
after = "OK!!"
text = "\n"
[[operator]]
at = 4.5
[[fault]]
device = "i2c"
after = "Coordinates thread create.."
from = 1
to = 3
[[fault]]
device = "ultrasonic"
kind = "silent"
from = 10
to = 20
[[fault]]
device = "camera"
from = 0
until = "no such picture"
[[fault]]
device = "camera"
kind = "hanging"
from = 5
to = 9
[[fault]]
device = "disk"
from = 2
to = 30
[plan]
points = [[2250, 250], [1250, 250.5]]
end_heading = 270
tolerance_mm = 300
max_contacts = 2
[[plan.photo]]
number = 1
x = 1250
y = 250
)"));
  // No name key is given, so the name is the file's own, s.toml without its extension.
  EXPECT_EQ(s.name, "s");
  EXPECT_EQ(s.program, "waypoint_mission");
  EXPECT_EQ(s.wheels, sim::Wiring::Legacy);
  EXPECT_EQ(s.time_limit, 90);
  EXPECT_EQ(s.idle_stop, 3);
  // The course's text is read during the load, and course_file below is the path joined to the
  // scenario's folder rather than the relative one written in the file.
  EXPECT_EQ(s.course_csv, "4,0,1,0,1,0\n");
  EXPECT_EQ(s.course_file, (dir / "courses" / "c.csv").string());
  EXPECT_EQ(s.start.y, 250.5);
  EXPECT_EQ(s.start.heading, 0.5);
  // Fatal here, because the lines below dereference the ball. The size checks before each indexed
  // access are fatal for the same reason.
  ASSERT_TRUE(s.ball);
  EXPECT_EQ(s.ball->colour, 'b') << "the ball takes the target's colour unless given";
  EXPECT_EQ(s.ball->flee_mm, 600);
  ASSERT_EQ(s.ball->hideouts.size(), 2u);
  EXPECT_EQ(s.ball->hideouts[1].y, 1500.5);
  EXPECT_EQ(s.latency_ms, 2);
  EXPECT_EQ(s.wheel_slip, 0.01);
  EXPECT_EQ(s.compass_noise_deg, 0.5);
  EXPECT_EQ(s.seed, 7u);
  ASSERT_EQ(s.operator_script.size(), 2u);
  EXPECT_EQ(s.operator_script[0].when.after, "OK!!");
  // A step that gives only 'after' has 0 for its time, and the next step, which gives only 'at',
  // has an empty 'after'.
  EXPECT_EQ(s.operator_script[0].when.at, 0);
  EXPECT_EQ(s.operator_script[1].when.after, "");
  EXPECT_EQ(s.operator_script[1].when.at, 4.5);
  EXPECT_EQ(s.operator_script[1].text, "\n") << "Enter unless told otherwise";
  ASSERT_EQ(s.faults.size(), 5u);
  EXPECT_EQ(s.faults[0].device, sim::FaultDevice::I2cBoard);
  // This fault names no kind, so the default for its device applies: unplugged for the i2c board,
  // failing for the camera in faults[2], full for the disk in faults[4].
  EXPECT_EQ(s.faults[0].kind, sim::FaultKind::Unplugged);
  EXPECT_EQ(s.faults[0].from.after, "Coordinates thread create..");
  EXPECT_EQ(s.faults[0].to, 3);
  EXPECT_EQ(s.faults[1].kind, sim::FaultKind::Silent);
  EXPECT_EQ(s.faults[2].kind, sim::FaultKind::Failing);
  EXPECT_EQ(s.faults[2].until, "no such picture");
  // 'until' can stand in place of 'to', and 0 then marks the absent end time. With neither, the
  // load is refused, as the case in BadScenarioNamesTheFileAndTheKey with only from = 3 shows.
  EXPECT_EQ(s.faults[2].to, 0) << "no time limit of its own";
  EXPECT_EQ(s.faults[3].kind, sim::FaultKind::Hanging);
  EXPECT_EQ(s.faults[4].device, sim::FaultDevice::Disk);
  EXPECT_EQ(s.faults[4].kind, sim::FaultKind::Full) << "a disk fault is a full disk";
  ASSERT_EQ(s.planned.size(), 2u);
  EXPECT_EQ(s.planned[1].y, 250.5);
  EXPECT_EQ(s.planned_end_heading, 270);
  ASSERT_EQ(s.planned_photos.size(), 1u);
  EXPECT_EQ(s.planned_photos[0].number, 1);
  EXPECT_EQ(s.plan_tolerance_mm, 300);
  EXPECT_EQ(s.plan_max_contacts, 2);
}

// parse_scenario takes the text itself; "inline.toml" is never written by this test and serves for
// the name, which loses its extension. With the course given as csv, course_file stays empty.
TEST_F(ScenarioFile, InlineCourseAndDefaults) {
  auto s = sim::parse_scenario("[course]\ncsv = \"1,1,1\\n\"\n", "inline.toml");
  EXPECT_EQ(s.name, "inline");
  EXPECT_EQ(s.course_csv, "1,1,1\n");
  EXPECT_EQ(s.course_file, "");
  EXPECT_EQ(s.program, "robot_mission");
  EXPECT_FALSE(s.wheels) << "the build's wiring for the program";
  EXPECT_EQ(s.start.x, 2250);
  EXPECT_EQ(s.start.y, 250);
  EXPECT_FALSE(s.ball);
  EXPECT_TRUE(s.operator_script.empty());
  EXPECT_EQ(s.plan_tolerance_mm, 450);
  EXPECT_FALSE(s.plan_max_contacts) << "contacts do not fail the route";
}

TEST_F(ScenarioFile, BadScenarioNamesTheFileAndTheKey) {
  // An empty csv still counts as given, so this is the smallest course that lets a load get as far
  // as the key under test. Cases put top-level keys before it and tables after it; a time_limit
  // written behind it would become course.time_limit.
  const std::string course = "[course]\ncsv = \"\"\n";
  const struct {
    std::string text;
    std::string error;  // after "scenario <file>"
  } cases[] = {
      {"program = \"x\"\n", ": key 'course': missing (a table with 'file' or 'csv')"},
      {"[course]\n", ": key 'course.file': give exactly one of 'file' and 'csv'"},
      {"[course]\nfile = \"a\"\ncsv = \"\"\n",
       ": key 'course.file': give exactly one of 'file' and 'csv'"},
      {"[course]\nfile = \"nowhere.csv\"\n", ": key 'course.file': cannot read "},
      {course + "[start]\nx = \"left\"\ny = 1\n",
       ": key 'start.x': expected a number, got a string"},
      {course + "[start]\nx = 1\n", ": key 'start.y': missing (a number)"},
      {course + "[strat]\nx = 1\n", ": key 'strat': unknown key"},
      {course + "[start]\nx = 1\ny = 2\nheadin = 3\n", ": key 'start.headin': unknown key"},
      {"time_limit = -1\n" + course, ": key 'time_limit': must not be negative"},
      {"time_limit = nan\n" + course, ": key 'time_limit': expected a finite number"},
      {"name = \"../up\"\n" + course, ": key 'name': must be a plain name"},
      {"wheels = \"left\"\n" + course, ": key 'wheels': 'left' is not 'mission' or 'legacy'"},
      {course + "[ball]\nx = 1\ny = 2\ncolour = \"green\"\n",
       ": key 'ball.colour': 'green' is not red or blue"},
      {course + "[ball]\nx = 1\ny = 2\nflee_mm = -5\n",
       ": key 'ball.flee_mm': must not be negative"},
      {course + "[ball]\nx = 1\ny = 2\nhideouts = [[1, 2], [3, \"x\"]]\n",
       ": key 'ball.hideouts[2]': expected [x, y] in mm"},
      {course + "[controllers]\nlatency_ms = 60\n",
       ": key 'controllers.latency_ms': must be at most 40"},
      {course + "[[operator]]\ntext = \"\\n\"\n",
       ": key 'operator[1].at': missing: give 'at', 'after' or both"},
      {course + "[[fault]]\ndevice = \"wheel\"\nfrom = 1\nto = 2\n",
       ": key 'fault[1].device': 'wheel' is not one of"},
      {course + "[[fault]]\ndevice = \"camera\"\nkind = \"silent\"\nfrom = 1\nto = 2\n",
       ": key 'fault[1].kind': the camera can only be 'failing' or 'hanging'"},
      {course + "[[fault]]\ndevice = \"disk\"\nkind = \"hanging\"\nfrom = 1\nto = 2\n",
       ": key 'fault[1].kind': the disk can only be 'full'"},
      {course + "[[fault]]\ndevice = \"i2c\"\nfrom = 3\nto = 2\n",
       ": key 'fault[1].to': must come after 'from'"},
      {course + "[[fault]]\ndevice = \"i2c\"\nfrom = 3\n",
       ": key 'fault[1].to': missing (a number)"},
      {course + "[plan]\npoints = [[1, 2], [3]]\n",
       ": key 'plan.points[2]': expected [x, y] in mm"},
      {course + "[plan]\npoints = 5\n", ": key 'plan.points': expected an array, got an integer"},
      {course + "[[plan.photo]]\nnumber = 1.5\nx = 1\ny = 1\n",
       ": key 'plan.photo[1].number': expected a whole number"},
      {course + "[plan]\nmax_contacts = -1\n", ": key 'plan.max_contacts': must not be negative"},
      {course + "[plan]\nmax_contacts = 1.5\n",
       ": key 'plan.max_contacts': expected a whole number"},
      {course + "[plan]\ntolerance_mm = -5\n", ": key 'plan.tolerance_mm': must not be negative"},
      {"operator = 3\n" + course, ": key 'operator': expected an array of tables, got an integer"},
      {"[course\n", ":1:"},  // not TOML: the line and column
  };
  // Positions in the expected keys count from 1: in points = [[1, 2], [3]] the bad second entry is
  // plan.points[2], and the first fault is fault[1].
  for (const auto& c : cases) {
    std::string path = write(c.text);
    // For the text "[course\n" the wanted start is "scenario <path>:1:", which fixes the line and
    // leaves the column open.
    expect_refused(path, {}, "scenario " + path + c.error);
  }
  // A file that does not exist must give the same exception type as a bad one, so that callers
  // need to catch only ScenarioError.
  EXPECT_THROW(sim::load_scenario((dir / "absent.toml").string()), sim::ScenarioError);
}

// A scenario built on another: its own keys over the base's, table by table,
// any other value (an array of tables too) replacing the base's; relative
// files beside the file that names them; errors name the file the key is in.
TEST_F(ScenarioFile, BaseGivesWhatTheFileDoesNotOverride) {
  std::ofstream(dir / "base.toml") << R"(
time_limit = 90
[course]
file = "courses/c.csv"
[start]
x = 2250
y = 300
heading = 0.5
[[operator]]
at = 1
[[operator]]
at = 2
)";
  // The subfolder makes the two places for relative files differ. Taken beside run.toml,
  // "courses/c.csv" would be sub/courses/c.csv, which does not exist, so the load itself would
  // fail.
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "run.toml") << R"(
base = "../base.toml"
idle_stop = 3
[start]
x = 2300
[[operator]]
at = 5
)";
  auto s = sim::load_scenario((dir / "sub" / "run.toml").string());
  EXPECT_EQ(s.name, "run");
  EXPECT_EQ(s.course_file, (dir / "courses" / "c.csv").string()) << "beside the base";
  EXPECT_EQ(s.time_limit, 90);
  EXPECT_EQ(s.idle_stop, 3);
  // The start tables are merged key by key: x is 2300 from run.toml instead of the base's 2250,
  // while y = 300 and heading = 0.5 come through from the base.
  EXPECT_EQ(s.start.x, 2300);
  EXPECT_EQ(s.start.y, 300);
  EXPECT_EQ(s.start.heading, 0.5);
  // The operator arrays are not joined. The base's steps at 1 and 2 are dropped and the single
  // step at 5 remains; joining would give three.
  ASSERT_EQ(s.operator_script.size(), 1u);
  EXPECT_EQ(s.operator_script[0].when.at, 5);

  const std::string base = (dir / "base.toml").string(), self = (dir / "s.toml").string();
  // In a loop the chain starts at the file being loaded, and the error names the file whose base
  // key closes it: s.toml -> base.toml -> s.toml is reported against base.toml. A required key
  // missing after the merge, such as start.y, is reported against the file that holds its table.
  const struct {
    std::string base_text;  // written to base.toml
    std::string text;       // written to s.toml
    std::string error;
  } cases[] = {
      {"", "base = \"nowhere.toml\"\n",
       "scenario " + self + ": key 'base': cannot read " + (dir / "nowhere.toml").string()},
      {"", "base = 3\n", "scenario " + self + ": key 'base': expected a string, got an integer"},
      {"", "base = \"s.toml\"\n",
       "scenario " + self + ": key 'base': builds on itself: " + self + " -> " +
           self},
      {"base = \"s.toml\"\n[course]\ncsv = \"\"\n", "base = \"base.toml\"\n",
       "scenario " + base + ": key 'base': builds on itself: " + self + " -> " + base +
           " -> " + self},
      {"time_limit = -1\n[course]\ncsv = \"\"\n", "base = \"base.toml\"\n",
       "scenario " + base + ": key 'time_limit': must not be negative"},
      {"[course]\ncsv = \"\"\n", "base = \"base.toml\"\n[start]\nx = 1\n",
       "scenario " + self + ": key 'start.y': missing (a number)"},
      {"[course\n", "base = \"base.toml\"\n", "scenario " + base + ":1:"},
  };
  for (const auto& c : cases) {
    // Opening the stream truncates base.toml, so neither the base from the first half nor the
    // previous case's text survives. It has to be written before the load below, which reads it
    // through s.toml.
    std::ofstream(base) << c.base_text;
    expect_refused(write(c.text), {}, c.error);
  }
}

// robot-sim --set key=value: the dotted key's value over the file's, read as
// the key's type asks; an unknown key or a bad value is refused naming it.
TEST_F(ScenarioFile, SetGivesAKeyItsValue) {
  const std::string path = write(R"(
[course]
file = "courses/c.csv"
[start]
x = 2250
y = 250
)");
  // Strings are given bare, without TOML quotes, while plan.points needs real array syntax. The
  // set name wins over the "s" that the file's own name would give.
  auto s = sim::load_scenario(path, {"start.x=2300", "start.heading=2.5", "noise.seed=7",
                                     "program=waypoint_mission", "name=seed-7",
                                     "plan.points=[[2250, 250], [1250, 250]]"});
  EXPECT_EQ(s.start.x, 2300);
  EXPECT_EQ(s.start.y, 250);
  EXPECT_EQ(s.start.heading, 2.5);
  EXPECT_EQ(s.seed, 7u) << "a table made where the file has none";
  EXPECT_EQ(s.program, "waypoint_mission");
  EXPECT_EQ(s.name, "seed-7");
  ASSERT_EQ(s.planned.size(), 2u);
  EXPECT_EQ(s.planned[1].x, 1250);

  // Two forms of error are expected. "key '...' (--set)" is for a key that was understood but is
  // unknown or has a bad value; "--set <argument>" is for an argument that cannot be applied at
  // all. start.x=4000 is a good number by itself and fails only in the check of the whole start,
  // so its error names 'start' without the mark. Its heading 0.5 is the default, as the file gives
  // none.
  const struct {
    std::string set;
    std::string error;  // after "scenario <file>"
  } cases[] = {
      {"start.z=1", ": key 'start.z' (--set): unknown key"},
      {"start.x=left", ": key 'start.x' (--set): expected a number, got 'left'"},
      {"start.x=", ": key 'start.x' (--set): expected a number, got ''"},
      {"start.x=12abc", ": key 'start.x' (--set): expected a number, got '12abc'"},
      {"time_limit=-3", ": key 'time_limit' (--set): must not be negative"},
      {"plan.max_contacts=1.5", ": key 'plan.max_contacts' (--set): expected a whole number"},
      {"start.x=4000",
       ": key 'start': the robot's body at (4000, 250) heading 0.5 reaches outside"},
      {"plan.points=[[1, 2]", ": --set plan.points=[[1, 2]: not a TOML array or table"},
      {"startx", ": --set startx: expected key=value"},
      {"=3", ": --set =3: expected key=value"},
      {"start..x=3", ": --set start..x=3: 'start..x' is not a dotted key"},
      {"course.file.x=1", ": --set course.file.x=1: 'course.file' is a string, not a table"},
      {"base=other.toml", ": --set base=other.toml: the base is given in the file"},
  };
  // Each case loads the unchanged file with just its own argument, so no setting carries over to
  // the next.
  for (const auto& c : cases) expect_refused(path, {c.set}, "scenario " + path + c.error);
}

// A start where the body can never stand is refused with the same outline
// and contact test the world moves it by.
TEST(ScenarioStart, ImpossibleStartsAreRefused) {
  // One square walled round, x 2000-2500 and y 0-500; the body is 340 mm
  // wide, 135 mm ahead of its reference point and 120 mm behind.
  const std::string course = "[course]\ncsv = \"4,0,1,1,1,1\\n\"\n";
  // Half the width is 170 mm. Facing about 0, x = 2050 puts a side at 1880, past the wall at 2000,
  // while 2220 leaves it near 2050. At x = 2140 turned to 90 the body's length lies along x and
  // reaches no lower than 2005, but facing 0 its side is at 1970. x = 4900 reaches 5070, past the
  // 5000 mm edge; x = 4000 spans about 3830 to 4170, on the course but beyond the walls' 2500.
  const struct {
    std::string extra;  // after the course
    std::string error;  // after "scenario s.toml: key 'start': ", "" accepted
  } cases[] = {
      {"[start]\nx = 2250\ny = 250\nheading = 0.5\n", ""},
      // The campaign's farthest starts from (2250, 250) heading 0.5.
      {"[start]\nx = 2220\ny = 220\nheading = -1.5\n", ""},
      {"[start]\nx = 2280\ny = 280\nheading = 2.5\n", ""},
      {"[start]\nx = 2050\ny = 250\nheading = 0.5\n",
       "the robot's body at (2050, 250) heading 0.5 overlaps a wall"},
      {"[start]\nx = 2250\ny = 450\nheading = 180\n",
       "the robot's body at (2250, 450) heading 180 overlaps a wall"},
      // Fits turned to 90, but not facing 0 while the zero is taken.
      {"[start]\nx = 2140\ny = 250\nheading = 90\n",
       "the robot's body at (2140, 250) heading 0 (as it stands while the heading service "
       "takes its zero) overlaps a wall"},
      {"[start]\nx = 2250\ny = 250\nheading = 0.5\n[ball]\nx = 2250\ny = 420\n",
       "the robot's body at (2250, 250) heading 0.5 overlaps the ball at (2250, 420)"},
      {"[start]\nx = 2250\ny = 250\nheading = 0.5\n[ball]\nx = 2250\ny = 450\n", ""},
      {"[start]\nx = 4900\ny = 250\nheading = 0.5\n",
       "the robot's body at (4900, 250) heading 0.5 reaches off the course (x and y from 0 to "
       "5000 mm)"},
      {"[start]\nx = -2250\ny = 250\nheading = 0.5\n",
       "the robot's body at (-2250, 250) heading 0.5 reaches off the course"},
      {"[start]\nx = 2250\ny = 4950\nheading = 0.5\n",
       "the robot's body at (2250, 4950) heading 0.5 reaches off the course"},
      {"[start]\nx = 2250\ny = -300\nheading = 0.5\n",
       "the robot's body at (2250, -300) heading 0.5 reaches off the course"},
      // On the grid, clear of every wall, but outside them all.
      {"[start]\nx = 4000\ny = 250\nheading = 0.5\n",
       "the robot's body at (4000, 250) heading 0.5 reaches outside the course's walls (x from "
       "2000 to 2500 mm, y from 0 to 500 mm)"},
      {"[start]\nx = 2250\ny = 2000\nheading = 0.5\n",
       "the robot's body at (2250, 2000) heading 0.5 reaches outside the course's walls"},
  };
  for (const auto& c : cases) {
    const std::string text = course + c.extra;
    // expect_refused does not fit here, since some cases must be accepted and the text is parsed
    // without a file. Each outcome therefore checks c.error: a normal return requires it to be
    // empty, an exception requires it not to be.
    try {
      sim::parse_scenario(text, "s.toml");
      EXPECT_EQ(c.error, "") << "accepted:\n" << text;
    } catch (const sim::ScenarioError& e) {
      std::string want = "scenario s.toml: key 'start': " + c.error;
      // Needed beside the prefix check: with an empty c.error, `want` is just "scenario s.toml:
      // key 'start': ", which any refusal of the start would match, and a case meant to be
      // accepted would pass.
      EXPECT_NE(c.error, "") << e.what();
      EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want) << text;
    }
  }
}

// Every scenario the project ships loads, and every course it names exists.
TEST(ShippedScenarios, AllLoad) {
  // Counts the scenario files found, so that the test cannot pass by looking at nothing.
  int n = 0;
  for (const char* folder : {"sim/scenarios", "tests/e2e/scenarios"}) {
    fs::path d = fs::path(SOURCE_DIR) / folder;
    // directory_iterator throws on a folder that does not exist, so an absent one is skipped. The
    // count at the end still fails the test if neither folder yields a file.
    if (!fs::exists(d)) continue;
    for (const auto& e : fs::directory_iterator(d)) {
      // Subfolders are not searched, and every .toml directly in the folder is loaded by itself. A
      // file meant only as a base for others must therefore be a complete scenario too if it is
      // kept here.
      if (e.path().extension() != ".toml") continue;
      // A refused scenario is recorded with its path and the loop goes on, so one run reports all
      // the broken files.
      EXPECT_NO_THROW({
        auto s = sim::load_scenario(e.path().string());
        EXPECT_FALSE(s.course_csv.empty()) << e.path();
      }) << e.path();
      ++n;
    }
  }
  EXPECT_GT(n, 0);
}

}  // namespace
