// robot-sim as a user runs it: its command line, a bad scenario, and short
// runs ended by the program, the time limit and Ctrl-C, each leaving its
// records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/json_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class RobotSim : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("robot_sim_test." + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string scenario(const std::string& name, const std::string& text) {
    std::string p = (dir / (name + ".toml")).string();
    std::ofstream(p) << text;
    return p;
  }

  // Starts robot-sim with its output in files; returns its process id.
  pid_t start(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(BIN_DIR) + "/robot-sim");
    std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr) ||
          !freopen("/dev/null", "r", stdin))
        _exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    out = read(dir / "out.txt");
    err = read(dir / "err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int run(std::vector<std::string> args) { return finish(start(std::move(args))); }

  fs::path dir;
  std::string out, err;
};

const char kCourse[] = "[course]\ncsv = \"4,0,1,1,1,1\\n\"\n";

TEST_F(RobotSim, CommandLine) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_EQ(out.rfind("usage: robot-sim SCENARIO.toml [options]\n", 0), 0u) << out;

  const struct {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{}, "robot-sim: no scenario given\n"},
      {{"--bogus"}, "robot-sim: unknown option --bogus\n"},
      {{"a.toml", "--out"}, "robot-sim: --out needs a value\n"},
      {{"a.toml", "--time-limit", "soon"},
       "robot-sim: --time-limit needs a number of seconds above 0\n"},
      {{"a.toml", "b.toml"}, "robot-sim: one scenario at a time (b.toml)\n"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(run(c.args), 2);
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
  }
}

TEST_F(RobotSim, BadScenarioIsRefusedNamingTheKey) {
  std::string p = scenario("bad", std::string(kCourse) + "[start]\nx = \"left\"\ny = 250\n");
  EXPECT_EQ(run({p}), 2);
  EXPECT_EQ(err, "robot-sim: scenario " + p + ": key 'start.x': expected a number, got a string\n");
  EXPECT_FALSE(fs::exists(dir / "sim-out"));
}

TEST_F(RobotSim, ProgramThatEndsLeavesItsRecords) {
  // stop_bench opens both controllers, starts them, sends speed 0 and ends;
  // the plan asks for a drive it never makes.
  std::string p = scenario("stop", std::string("program = \"stop_bench\"\n") + kCourse +
                                       "[plan]\npoints = [[2250, 250], [2250, 2000]]\n"
                                       "[[plan.photo]]\nnumber = 3\nx = 2250\ny = 2000\n");
  EXPECT_EQ(run({p, "--out", (dir / "sim-out").string()}), 0) << err;
  fs::path rec = dir / "sim-out" / "stop";
  for (const char* f : {"path.csv", "events.csv", "stdout.txt", "stderr.txt", "summary.txt",
                        "summary.json", "run.svg", "run.png"})
    EXPECT_TRUE(fs::exists(rec / f)) << f;
  std::string summary = read(rec / "summary.txt");
  EXPECT_EQ(summary.rfind("scenario stop: stop_bench, ", 0), 0u) << summary;
  EXPECT_NE(summary.find(", the program ended\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("program exit status: 0\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("  planned ( 2250,  2000)  not reached\n"), std::string::npos) << summary;
  EXPECT_EQ(summary.substr(summary.rfind("\nroute ")),
            "\nroute not completed: point 2 (2250, 2000) not reached, photo 3 missing\n");
  EXPECT_NE(out.find(summary), std::string::npos) << "the summary is printed";
  EXPECT_NE(out.find("picture: " + rec.string() + "/run.png"), std::string::npos) << out;
  // Not a terminal: the progress comes as plain lines.
  EXPECT_NE(out.find("\nt "), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  // The robot stood where the scenario put it.
  std::string path = read(rec / "path.csv");
  EXPECT_NE(path.find(",2250.0,250.0,"), std::string::npos) << path.substr(0, 200);

  // summary.json tells the same, and what the text does not: the
  // controllers' replies as served, the processor time.
  testjson::Value j;
  ASSERT_NO_THROW(j = testjson::parse(read(rec / "summary.json")));
  EXPECT_EQ(j["scenario"].s, "stop");
  EXPECT_EQ(j["program"].s, "stop_bench");
  EXPECT_EQ(j["end_reason"].s, "the program ended");
  EXPECT_EQ(j["exit_status"].n, 0);
  EXPECT_GT(j["duration_s"].n, 0);
  EXPECT_EQ(j["legs"].n, 0);
  EXPECT_TRUE(j["contacts"].items.empty());
  EXPECT_NEAR(j["end"]["x_mm"].n, 2250, 1);
  EXPECT_NEAR(j["end"]["distance_mm"].n, 1750, 1);
  EXPECT_TRUE(j["end"]["heading_error_deg"].is_null()) << "no planned end heading";
  EXPECT_TRUE(j["corners"][0]["reached"].b);
  EXPECT_FALSE(j["corners"][1]["reached"].b);
  EXPECT_TRUE(j["corners"][1]["distance_mm"].is_null());
  EXPECT_NEAR(j["worst_corner_mm"].n, 0, 1);
  EXPECT_FALSE(j["verdict"]["completed"].b);
  ASSERT_EQ(j["verdict"]["reasons"].items.size(), 2u);
  EXPECT_EQ(j["verdict"]["reasons"][0].s, "point 2 (2250, 2000) not reached");
  EXPECT_EQ(j["verdict"]["reasons"][1].s, "photo 3 missing");
  // Start, speed 0 and more to each of two controllers; the scenario's
  // latency (1.5 ms) is the least any reply can take.
  const auto& replies = j["reply_delay_ms"];
  EXPECT_GE(replies["replies"].n, 4);
  EXPECT_GE(replies["mean"].n, 1.5);
  EXPECT_GE(replies["max"].n, replies["p99"].n);
  EXPECT_GT(j["lateness"]["updates"].n, 0);
  EXPECT_GE(j["cpu_s"]["user"].n + j["cpu_s"]["system"].n, 0);
  EXPECT_GT(j["cpu_s"]["sim_user"].n + j["cpu_s"]["sim_system"].n, 0);
}

TEST_F(RobotSim, TimeLimitAndCtrlCEndTheRunAndKeepTheRecords) {
  // io_bench reads the contact board once a second until it is stopped.
  std::string p = scenario("io", std::string("program = \"io_bench\"\n") + kCourse);
  EXPECT_EQ(run({p, "--out", (dir / "a").string(), "--time-limit", "2"}), 0) << err;
  std::string summary = read(dir / "a" / "io" / "summary.txt");
  EXPECT_NE(summary.find(", time limit of 2 s reached\n"), std::string::npos) << summary;
  EXPECT_NE(read(dir / "a" / "io" / "stdout.txt").find("TS[2] = 0\n"), std::string::npos)
      << "the bench's snapshot lines";

  fs::remove(dir / "out.txt");  // the first run's
  pid_t pid = start({p, "--out", (dir / "b").string()});
  // Once the run is under way (its first progress line), Ctrl-C.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (read(dir / "out.txt").find("\nt ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(500ms);
  kill(pid, SIGINT);
  EXPECT_EQ(finish(pid), 0) << err;
  summary = read(dir / "b" / "io" / "summary.txt");
  EXPECT_NE(summary.find(", interrupted\n"), std::string::npos) << summary;
  EXPECT_TRUE(fs::exists(dir / "b" / "io" / "run.png"));
}

// The robot's own build, 32-bit x86, run through the emulator: the same run
// leaves the same records as the host build's program.
TEST_F(RobotSim, RunsTheRobotBuildsProgram) {
  const char* robot_build = std::getenv("SIM_PROGRAM_BUILD");
  fs::path program =
      fs::path(robot_build && *robot_build ? robot_build : ROBOT_BUILD_DIR) / "bin" / "stop_bench";
  if (!fs::exists(program)) {
    // make test-robot names the robot build: there the program must be.
    if (robot_build) FAIL() << "no " << program;
    GTEST_SKIP() << "no robot build at " << program << " (make robot)";
  }
  unsigned char ident[5] = {};
  std::ifstream(program, std::ios::binary).read(reinterpret_cast<char*>(ident), sizeof ident);
  ASSERT_EQ(ident[4], 1) << "a 32-bit program (ELF class 1)";
  std::string p = scenario("stop", std::string("program = \"stop_bench\"\n") + kCourse);
  EXPECT_EQ(run({p, "--program", program.string(), "--out", (dir / "sim-out").string()}), 0) << err;
  fs::path rec = dir / "sim-out" / "stop";
  std::string summary = read(rec / "summary.txt");
  EXPECT_EQ(summary.rfind("scenario stop: " + program.string() + ", ", 0), 0u) << summary;
  EXPECT_NE(summary.find(", the program ended\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("program exit status: 0\n"), std::string::npos) << summary;
  EXPECT_TRUE(fs::exists(rec / "run.png"));
  std::string path = read(rec / "path.csv");
  EXPECT_NE(path.find(",2250.0,250.0,"), std::string::npos) << path.substr(0, 200);
}

}  // namespace
