// robot-sim as a user runs it: its command line, a bad scenario, short runs
// ended by the program, the time limit and Ctrl-C, each leaving its records,
// the operator's mode on a terminal, and the patrol on the machine's clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/files/json_reader.h"
#include "tests/support/process.h"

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
    fs::create_directories(dir / "tmp");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string scenario(const std::string& name, const std::string& text) {
    std::string p = (dir / (name + ".toml")).string();
    std::ofstream(p) << text;
    return p;
  }

  // Starts robot-sim with its output in files; returns its process id.
  // Its temporary folders go to a folder of the test's own.
  pid_t start(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(BIN_DIR) + "/robot-sim");
    return test_support::start_program({args, (dir / "out.txt").string(),
                                        (dir / "err.txt").string(),
                                        {{"TMPDIR", (dir / "tmp").string()}}});
  }
  int finish(pid_t pid) {
    int code = test_support::wait_program(pid);
    out = read(dir / "out.txt");
    err = read(dir / "err.txt");
    return code;
  }
  int run(std::vector<std::string> args) { return finish(start(std::move(args))); }

  // What robot-sim left in its temporary folder.
  std::vector<std::string> left_in_tmp() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "tmp")) names.push_back(e.path().string());
    return names;
  }
  // Waits until robot-sim's standard output holds `text`.
  bool wait_for_out(const std::string& text) const {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (read(dir / "out.txt").find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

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
      {{"a.toml", "--hide", "(unclosed"}, "robot-sim: --hide: not a pattern: (unclosed ("},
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

  // --set as the file: on the 3 m wide patrol course, x = 4000 is outside its walls.
  const std::string patrol = std::string(SOURCE_DIR) + "/sim/scenarios/patrol.toml";
  const struct {
    std::vector<std::string> sets;
    std::string err;
  } cases[] = {
      {{"--set", "start.x=4000"},
       ": key 'start': the robot's body at (4000, 250) heading 0.5 reaches outside the course's "
       "walls (x from 0 to 3000 mm, y from 0 to 5000 mm)\n"},
      {{"--set", "start.x=2300", "--set", "start.z=1"}, ": key 'start.z' (--set): unknown key\n"},
      {{"--set", "noise.seed=many"},
       ": key 'noise.seed' (--set): expected a number, got 'many'\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {patrol, "--out", (dir / "sim-out").string()};
    args.insert(args.end(), c.sets.begin(), c.sets.end());
    EXPECT_EQ(run(args), 2);
    EXPECT_EQ(err, "robot-sim: scenario " + patrol + c.err);
  }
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
  EXPECT_NE(summary.find("  planned ( 2250,  2000)  not reached\n"
                         "  1 of 2 points not reached; the worst of the others 0 mm off\n"),
            std::string::npos)
      << summary;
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

  // summary.json tells the same, and what the text does not: the clock (the
  // simulator's by default), the controllers' replies as served, and apart
  // from the run's own figures the machine's: processor time, the world's
  // lateness, the pace, threads that left the clock.
  sim::json::Value j;
  ASSERT_NO_THROW(j = sim::json::parse(read(rec / "summary.json")));
  EXPECT_EQ(j["format"].n, 2);
  EXPECT_EQ(j["clock"].s, "sim");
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
  EXPECT_TRUE(j["corners"][0]["reached"].b());
  EXPECT_FALSE(j["corners"][1]["reached"].b());
  EXPECT_TRUE(j["corners"][1]["distance_mm"].is_null());
  EXPECT_NEAR(j["worst_corner_mm"].n, 0, 1);
  EXPECT_FALSE(j["verdict"]["completed"].b());
  ASSERT_EQ(j["verdict"]["reasons"].items.size(), 2u);
  EXPECT_EQ(j["verdict"]["reasons"][0].s, "point 2 (2250, 2000) not reached");
  EXPECT_EQ(j["verdict"]["reasons"][1].s, "photo 3 missing");
  // Start, speed 0 and more to each of two controllers; the scenario's
  // latency (1.5 ms) is the least any reply can take.
  const auto& replies = j["reply_delay_ms"];
  EXPECT_GE(replies["replies"].n, 4);
  EXPECT_GE(replies["mean"].n, 1.5);
  EXPECT_GE(replies["max"].n, replies["p99"].n);
  const auto& host = j["host"];
  EXPECT_GT(host["lateness"]["updates"].n, 0);
  // The program ran, so it took processor time (null: not measured).
  EXPECT_GT(host["cpu_s"]["user"].n + host["cpu_s"]["system"].n, 0);
  EXPECT_GT(host["cpu_s"]["sim_user"].n + host["cpu_s"]["sim_system"].n, 0);
  // The stop program never drives a wheel: no pause while driving.
  EXPECT_EQ(host["pace"]["longest_pause_ms"].n, 0);
  EXPECT_FALSE(host["pace"]["held_off"].b());
  EXPECT_TRUE(host["stuck_threads"].items.empty());
  for (const char* moved : {"cpu_s", "lateness", "pace"})
    EXPECT_FALSE(j.members.count(moved)) << moved << " is the host's";

  // A program given by a path relative to where robot-sim was started runs
  // too (it is started in the sandbox's own working directory).
  std::string relative = fs::relative(fs::path(BIN_DIR) / "stop_bench").string();
  ASSERT_NE(relative.find('/'), std::string::npos) << relative;
  EXPECT_EQ(run({p, "--program", relative, "--out", (dir / "relative").string()}), 0) << err;
  summary = read(dir / "relative" / "stop" / "summary.txt");
  EXPECT_NE(summary.find("program exit status: 0\n"), std::string::npos) << summary;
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
  // Paced at real time, the run is still under way when Ctrl-C comes (as
  // fast as it goes, the bench's 240 s may pass within the half second).
  pid_t pid = start({p, "--out", (dir / "b").string(), "--pace", "1"});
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

// Waits (20 ms steps, at most `limit`) until `text` is in what `get` returns.
template <class Get>
bool wait_for(Get get, const std::string& text, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (get().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// robot-sim on a terminal of its own (a pseudo-terminal, 100 columns), the
// test typing on it as the person and reading the screen's bytes.
class OnTerminal {
 public:
  explicit OnTerminal(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(BIN_DIR) + "/robot-sim");
    struct winsize ws {};
    ws.ws_row = 40;
    ws.ws_col = 100;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // Said on the screen, so that a wait that fails tells why.
          std::lock_guard<std::mutex> lock(m_);
          screen_ += n == 0 ? "\n[terminal: end of output]\n"
                            : "\n[terminal: read failed: " + std::string(std::strerror(errno)) + "]\n";
          break;
        }
        std::lock_guard<std::mutex> lock(m_);
        screen_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  // A test that gave up early ends robot-sim as Ctrl-C does, then for good:
  // its run would otherwise go on to the time limit, past the test's time-out.
  ~OnTerminal() {
    if (pid_ <= 0) return;
    interrupt();
    for (int i = 0; i < 100 && !ended(); ++i) usleep(100'000);
    if (!ended()) kill(pid_, SIGKILL);
    finish();
  }
  // Ended, not yet waited for.
  bool ended() {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
  }
  std::string screen() {
    std::lock_guard<std::mutex> lock(m_);
    return screen_;
  }
  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    return ::wait_for([this] { return screen(); }, text, limit);
  }
  void type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void interrupt() { kill(pid_, SIGINT); }
  int finish() {
    int code = test_support::wait_program(pid_);
    pid_ = -1;
    stop_ = true;
    reader_.join();
    close(master_);
    return code;
  }
  // The screen's lines as they stay visible: each line's text after the last
  // "clear the line" it holds.
  std::vector<std::string> visible_lines() {
    std::vector<std::string> lines;
    std::stringstream ss(screen());
    for (std::string line; std::getline(ss, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t clear = line.rfind("\r\033[K");
      lines.push_back(clear == std::string::npos ? line : line.substr(clear + 4));
    }
    return lines;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string screen_;
};

// robot_mission from its start, in front of its prompts; the operator script
// answers the calibration only.
const char kMissionStart[] =
    "program = \"robot_mission\"\n"
    "[course]\ncsv = \"4,0,1,1,1,1\\n\"\n"
    "[start]\nx = 2250\ny = 250\nheading = 0.5\n"
    "[[operator]]\nafter = \"キャリブレーションスタート\"\nat = 0.5\ntext = \"\\n\\n\"\n";

TEST_F(RobotSim, InteractiveThePersonIsTheOperator) {
  std::string p = scenario("mission", kMissionStart);
  // The waits below are limits for giving up, not judged times: the run is
  // paced at real time (--interactive), and a slow machine only makes its
  // prompts come later. Success ends the run at once (Ctrl-C).
  OnTerminal term({p, "--out", (dir / "sim-out").string(), "--interactive", "--quiet-vision",
                   "--time-limit", "100"});
  ASSERT_TRUE(term.wait_for("robot-sim: press Enter", 30s))
      << term.screen() << (term.ended() ? "\n[robot-sim has ended]" : "\n[robot-sim still runs]");
  // Nobody types (the operator script is not played): the program waits at
  // its calibration and the progress line says so, with the program's last
  // line: the prompt, or the right motor's open, which the main thread may
  // print after the compass thread's prompt.
  const std::string waits = "program seems to wait for input; its last line: ";
  bool told = false;
  for (int i = 0; i < 5 && !told; ++i)
    for (const char* last : {"キャリブレーションスタート", "right motor : success"})
      told = told || term.wait_for(waits + last, 1s);
  EXPECT_TRUE(told) << term.screen();
  term.type("go\n");
  term.type("\n");
  EXPECT_TRUE(term.wait_for("robot-sim: press Enter to start the run", 30s)) << term.screen();
  term.interrupt();
  EXPECT_EQ(term.finish(), 0) << term.screen();

  std::string screen = term.screen();
  EXPECT_NE(screen.find("robot-sim: you typed go<Enter>"), std::string::npos) << screen;
  EXPECT_NE(screen.find("robot-sim: you typed <Enter>"), std::string::npos) << screen;
  // The prompts keep lines of their own, whatever comes before or after them
  // (the progress line, the camera check's count behind "waiting").
  auto lines = term.visible_lines();
  for (const std::string prompt : {"キャリブレーションスタート", "waiting", "OK!!"}) {
    int own = 0;
    for (const auto& l : lines) {
      // robot-sim's own lines may name a prompt.
      bool told = l.rfind("robot-sim: ", 0) == 0 ||
                  l.rfind("program seems to wait for input; its last line: ", 0) == 0;
      if (l == prompt) {
        ++own;
      } else if (!told) {
        EXPECT_EQ(l.find(prompt), std::string::npos) << "glued: " << l;
      }
    }
    EXPECT_EQ(own, 1) << prompt << "\n" << screen;
  }
  // The ball finder's lines: not on the terminal, all in stdout.txt.
  fs::path rec = dir / "sim-out" / "mission";
  EXPECT_EQ(screen.find("white rate = "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("lsl="), std::string::npos) << screen;
  std::string stdout_txt = read(rec / "stdout.txt");
  EXPECT_NE(stdout_txt.find("white rate = "), std::string::npos) << stdout_txt;
  EXPECT_NE(stdout_txt.find("lsl="), std::string::npos);
  // What the person typed is recorded, and nothing the script would have.
  std::string events = read(rec / "events.csv");
  size_t first = events.find("input");
  ASSERT_NE(first, std::string::npos) << events;
  EXPECT_NE(events.find("go", first), std::string::npos) << events;
  EXPECT_LT(events.find("go", first), events.find("input", first + 1)) << events;
}

// robot-sim in a pane of tmux's (120 x 40, its whole history kept, the pane
// left to read when robot-sim has ended), read and typed on as a person does.
class InTmux {
 public:
  InTmux(const fs::path& dir, std::vector<std::string> args) : dir_(dir) {
    std::ofstream(dir_ / "tmux.conf") << "set -g status off\n"
                                         "set -g history-limit 100000\n"
                                         "set -g remain-on-exit on\n";
    // The shell keeps robot-sim's exit status.
    std::vector<std::string> start = {
        "-f", (dir_ / "tmux.conf").string(), "new-session", "-d", "-x", "120", "-y", "40",
        "/bin/sh", "-c", "\"$0\" \"$@\"; echo $? > " + (dir_ / "status").string(),
        std::string(BIN_DIR) + "/robot-sim"};
    start.insert(start.end(), args.begin(), args.end());
    started_ = tmux(start, true) == 0;
  }
  ~InTmux() { tmux({"kill-server"}); }
  bool started() const { return started_; }
  // Everything the pane has shown, its wrapped lines joined.
  std::string text() {
    tmux({"capture-pane", "-p", "-J", "-S", "-"});
    return read(dir_ / "tmux.out");
  }
  void press(const std::string& key) { tmux({"send-keys", key}); }
  // robot-sim's exit status once it has ended, else -1.
  int status() const {
    int code = -1;
    return std::sscanf(read(dir_ / "status").c_str(), "%d", &code) == 1 ? code : -1;
  }

 private:
  // Its own socket; robot-sim's temporary folders go to the test's folder.
  int tmux(std::vector<std::string> args, bool quiet = false) {
    args.insert(args.begin(), {"/usr/bin/tmux", "-S", (dir_ / "tmux.socket").string()});
    return test_support::wait_program(test_support::start_program(
        {args, (dir_ / "tmux.out").string(), quiet ? "" : (dir_ / "tmux.err").string(),
         {{"TMPDIR", (dir_ / "tmp").string()}}}));
  }
  fs::path dir_;
  bool started_ = false;
};

// A person who presses Enter when a hint says so, and only then, plays the
// operator to the patrol's end: the hints follow which of robot_mission's
// threads takes the next line (its main thread first here, then the compass
// calibration), not only what it printed. Paced at 4 times real time; the
// records are judged, and the terminal, not the time it took.
TEST_F(RobotSim, FollowingTheHintsAloneReachesThePatrolsEnd) {
  const std::string patrol = std::string(SOURCE_DIR) + "/sim/scenarios/patrol.toml";
  InTmux term(dir, {patrol, "--interactive", "--quiet-vision", "--pace", "4", "--out",
                    (dir / "sim-out").string()});
  ASSERT_TRUE(term.started());
  const std::string press = "robot-sim: press Enter";
  std::vector<std::string> hints;  // the press-Enter hints, as they came
  // A limit for giving up, not a judged time: the run's own limit is 240 s
  // of simulated time, a minute here.
  const auto deadline = std::chrono::steady_clock::now() + 200s;
  int status = -1;
  while ((status = term.status()) < 0 && std::chrono::steady_clock::now() < deadline) {
    std::stringstream lines(term.text());
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(press, 0) == 0) seen.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    for (size_t i = hints.size(); i < seen.size(); ++i) {
      hints.push_back(seen[i]);
      term.press("Enter");
    }
    std::this_thread::sleep_for(50ms);
  }
  const std::string screen = term.text();
  ASSERT_EQ(status, 0) << screen;
  EXPECT_EQ(hints, (std::vector<std::string>{
                       press + ": the program's main thread reads this line (robot_mission "
                               "then shows \"waiting\")",
                       press + " to end the compass calibration",
                       press + " to start the run"}))
      << screen;
  EXPECT_EQ(screen.find("press Enter twice"), std::string::npos) << "the readers are known";
  EXPECT_NE(screen.find("\nroute completed\n"), std::string::npos) << screen;

  fs::path rec = dir / "sim-out" / "patrol";
  sim::json::Value j;
  ASSERT_NO_THROW(j = sim::json::parse(read(rec / "summary.json")));
  EXPECT_EQ(j["end_reason"].s, "motors idle for 5 s after driving");
  EXPECT_TRUE(j["verdict"]["completed"].b()) << read(rec / "summary.txt");
  ASSERT_EQ(j["photos"]["files"].items.size(), 2u);
  EXPECT_EQ(j["photos"]["files"][0]["file"].s, "treasure_3.jpg");
  EXPECT_EQ(j["photos"]["files"][1]["file"].s, "treasure_4.jpg");
  // Three Enters typed, one at each hint, and nothing else.
  std::string events = read(rec / "events.csv");
  int inputs = 0;
  std::stringstream rows(events);
  for (std::string row; std::getline(rows, row);)
    if (row.find(",input,") != std::string::npos) {
      ++inputs;
      EXPECT_NE(row.find(",input,\\n,"), std::string::npos) << row;
    }
  EXPECT_EQ(inputs, 3) << events;
}

TEST_F(RobotSim, OperatorScriptKeptAndAWaitTold) {
  // The script answers the calibration and stops short of "OK!!": the
  // program waits there, which the progress (plain lines here) tells.
  std::string p = scenario("mission", kMissionStart);
  EXPECT_EQ(run({p, "--out", (dir / "sim-out").string(), "--interactive", "--operator-script",
                 "--hide", "^white rate", "--time-limit", "14"}),
            0)
      << err;
  EXPECT_NE(out.find("robot-sim: the operator script typed <Enter><Enter>\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nOK!!\nrobot-sim: press Enter to start the run\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(": program seems to wait for input; its last line: OK!!\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("white rate"), std::string::npos) << out;
  EXPECT_NE(out.find("\nlsl="), std::string::npos) << out;
  EXPECT_NE(read(dir / "sim-out" / "mission" / "stdout.txt").find("white rate = "),
            std::string::npos);
}

TEST_F(RobotSim, ProgramThatCannotBeFoundIsRefusedBeforeAnythingIsMade) {
  const std::string bin = BIN_DIR, test_bin = fs::path(BIN_DIR).parent_path() / "test-bin";
  std::string misspelt = scenario("misspelt", std::string("program = \"robot_misson\"\n") + kCourse);
  std::string good = scenario("good", std::string("program = \"stop_bench\"\n") + kCourse);
  fs::path plain = dir / "plain.txt";
  std::ofstream(plain) << "not a program\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{misspelt}, "robot-sim: program 'robot_misson' not found (looked in " + bin + " and " +
                       test_bin + "; a program elsewhere is given by its path)\n"},
      {{good, "--program", "nosuch"}, "robot-sim: program 'nosuch' not found (looked in " + bin +
                                          " and " + test_bin},
      {{good, "--program", (dir / "nosuch").string()},
       "robot-sim: program '" + (dir / "nosuch").string() + "' not found (no such file " +
           (dir / "nosuch").string() + ")\n"},
      {{good, "--program", plain.string()}, "robot-sim: program '" + plain.string() +
                                                "' cannot be run: " + plain.string() +
                                                " is not an executable file\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", (dir / "sim-out").string()});
    EXPECT_EQ(run(args), 2) << err;
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    EXPECT_FALSE(fs::exists(dir / "sim-out")) << "no records of a run never made";
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{}) << "no sandbox or camera folder made";
  }
}

TEST_F(RobotSim, StartThatCanNeverWorkIsRefusedAndAStuckHeadingIsWarnedOf) {
  std::string p = scenario("wall", std::string(kCourse) + "[start]\nx = 2050\ny = 250\n");
  EXPECT_EQ(run({p, "--out", (dir / "sim-out").string()}), 2);
  EXPECT_EQ(err, "robot-sim: scenario " + p +
                     ": key 'start': the robot's body at (2050, 250) heading 0.5 overlaps a wall\n");
  EXPECT_FALSE(fs::exists(dir / "sim-out"));

  // robot_mission waits for a heading other than 0 (its build says so): put
  // down at 0 without compass noise it waits for ever. The warning comes
  // first, and the run is still made (here cut short by its time limit).
  p = scenario("zero", "time_limit = 1\n" + std::string(kCourse) +
                           "[start]\nx = 2250\ny = 250\nheading = 0\n");
  run({p, "--out", (dir / "sim-out").string()});
  EXPECT_EQ(err.rfind("robot-sim: warning: scenario " + p + ": key 'start.heading': 0 reads ", 0),
            0u)
      << err;
  EXPECT_NE(err.find("robot_mission waits for ever"), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(dir / "sim-out" / "zero" / "summary.txt"));
  // The default start is one it gets past.
  p = scenario("unset", "time_limit = 1\n" + std::string(kCourse));
  run({p, "--out", (dir / "sim-out").string()});
  EXPECT_EQ(err.find("warning"), std::string::npos) << err;
}

// A course line the world and the programs skip or read only in part is
// taken all the same, with a warning naming the file (or the scenario's key)
// and the line.
TEST_F(RobotSim, MalformedCourseLinesAreWarnedOf) {
  fs::path quick = dir / "quick_bench";
  std::ofstream(quick) << "#!/bin/sh\nexit 0\n";
  fs::permissions(quick, fs::perms::owner_all);
  fs::path csv = dir / "gap.csv";
  std::ofstream(csv) << "4,0,1,1,1,1\n0,4,0,x1,0\n";
  const std::string start = "[start]\nx = 2250\ny = 250\nheading = 0.5\n";
  std::string p = scenario("gap", "[course]\nfile = \"gap.csv\"\n" + start);
  EXPECT_EQ(run({p, "--program", quick.string(), "--out", (dir / "sim-out").string()}), 0) << err;
  EXPECT_EQ(err.rfind("robot-sim: warning: course " + csv.string() +
                          ":2: field 4 ('x1') is not a number: read as 0 (by the simulator and "
                          "the programs alike)\n",
                      0),
            0u)
      << err;
  EXPECT_TRUE(fs::exists(dir / "sim-out" / "gap" / "summary.txt"));

  p = scenario("inline", "[course]\ncsv = \"4,0,1,1,1,1\\n3,0\\n\"\n" + start);
  EXPECT_EQ(run({p, "--program", quick.string(), "--out", (dir / "sim-out").string()}), 0) << err;
  EXPECT_EQ(err.rfind("robot-sim: warning: scenario " + p +
                          ": key 'course.csv': line 2: fewer than three fields; skipped",
                      0),
            0u)
      << err;
}

// The program run here: it starts a child of its own, says so and waits on
// standard input; `ignore_term` makes it deaf to SIGTERM.
std::string waiting_program(const fs::path& dir, bool ignore_term) {
  fs::path p = dir / (ignore_term ? "deaf.sh" : "waits.sh");
  std::ofstream(p) << "#!/bin/sh\n"
                   << (ignore_term ? "trap '' TERM\n" : "") << "sleep 600 &\n"
                   << "echo ready\n"
                   << "while read line; do :; done\n";
  fs::permissions(p, fs::perms::owner_all);
  return p.string();
}

// What robot-sim's run left running: its orphans come to this process.
std::vector<pid_t> orphans_left() {
  std::vector<pid_t> live;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    pid_t r = waitpid(-1, nullptr, WNOHANG);
    if (r > 0) continue;  // one that has ended
    if (r < 0) return live;  // none at all
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream f(task.path() / "children");
    for (pid_t pid; f >> pid;) live.push_back(pid);
  }
  for (pid_t pid : live) kill(pid, SIGKILL);
  return live;
}

// SIGTERM and SIGHUP (the terminal gone) end a run as Ctrl-C does, and the
// records are written; a second signal ends robot-sim at once, while it
// waits for a program deaf to SIGTERM. Either way the program, the child it
// started and the temporary folders are gone.
TEST_F(RobotSim, StopSignalsEndTheRunAndLeaveNothingBehind) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const struct {
    std::string name;
    bool deaf;
    std::vector<int> signals;
    int status;
  } cases[] = {{"term", false, {SIGTERM}, 0},
               {"hup", false, {SIGHUP}, 0},
               {"twice", true, {SIGINT, SIGTERM}, 128 + SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "out.txt");  // the previous run's
    // Paced at real time: the 200 s limit lies beyond the test's signals.
    std::string p = scenario(c.name, std::string("time_limit = 200\n") + kCourse);
    pid_t pid = start({p, "--program", waiting_program(dir, c.deaf), "--echo", "--pace", "1",
                       "--out", (dir / "sim-out").string()});
    ASSERT_TRUE(wait_for_out("ready\n")) << read(dir / "out.txt");
    EXPECT_FALSE(left_in_tmp().empty()) << "the sandbox's and camera's folders are in TMPDIR";
    for (int sig : c.signals) {
      kill(pid, sig);
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(finish(pid), c.status) << err;
    std::string summary = read(dir / "sim-out" / c.name / "summary.txt");
    if (c.status == 0) {
      EXPECT_NE(summary.find(", interrupted\n"), std::string::npos) << summary;
      EXPECT_TRUE(fs::exists(dir / "sim-out" / c.name / "run.png"));
    } else {
      EXPECT_EQ(summary, "");
      EXPECT_NE(err.find("robot-sim: ended at once by a second signal"), std::string::npos)
          << err;
    }
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
    EXPECT_EQ(orphans_left(), std::vector<pid_t>{}) << "the program and its child are gone";
  }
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

// The patrol on the machine's clock (--clock real): the one run in the suite
// that keeps real-time mode working. On the real clock a busy machine can
// hold the program off the processor while the body rolls on (host.pace in
// summary.json): the run then shows the load rather than the program's
// control, so it is made once more when the test's time allows, and the test
// skips, saying so, when that run was held off too. Its own time is real:
// judged by lower bounds, never by how fast the machine was.
TEST_F(RobotSim, PatrolOnTheRealClock) {
  const std::string patrol = std::string(SOURCE_DIR) + "/sim/scenarios/patrol.toml";
  // A test's runs end this long after it began (its time-out is 300 s).
  constexpr double kBudgetS = 270;
  const auto begun = std::chrono::steady_clock::now();
  auto since_begun = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  };
  sim::json::Value j;
  double took = 0;
  std::string held;  // what each held-off run says
  for (int attempt = 1; attempt <= 2; ++attempt) {
    fs::path out = dir / ("real-" + std::to_string(attempt));
    const double at = since_begun();
    ASSERT_EQ(run({patrol, "--clock", "real", "--quiet", "--out", out.string()}), 0) << err;
    took = since_begun() - at;
    ASSERT_NO_THROW(j = sim::json::parse(read(out / "patrol" / "summary.json")));
    const auto& pace = j["host"]["pace"];
    if (!pace["held_off"].b()) break;
    char text[120];
    std::snprintf(text, sizeof text, "%sheld off the processor for %.0f ms at %.1f s",
                  held.empty() ? "" : ", then ", pace["held_off_ms"].n, pace["held_off_at_s"].n);
    held += text;
    if (attempt == 2 || since_begun() + 1.25 * took > kBudgetS)
      GTEST_SKIP() << "the patrol on the real clock was " << held << " while driving";
    std::fprintf(stderr, "the patrol was %s; running it again\n", held.c_str());
  }
  EXPECT_EQ(j["clock"].s, "real");
  EXPECT_EQ(j["end_reason"].s.rfind("motors idle", 0), 0u) << j["end_reason"].s;
  EXPECT_TRUE(j["verdict"]["completed"].b()) << read(dir / "out.txt");
  EXPECT_TRUE(j["contacts"].items.empty());
  ASSERT_EQ(j["photos"]["files"].items.size(), 2u);
  EXPECT_EQ(j["photos"]["files"][0]["file"].s, "treasure_3.jpg");
  EXPECT_EQ(j["photos"]["files"][1]["file"].s, "treasure_4.jpg");
  // Real time: the run took at least as long as it lasted, and the program's
  // steps at the wheels at least the controllers' replies (1.5 ms each).
  EXPECT_GE(took, j["duration_s"].n);
  EXPECT_GE(j["host"]["pace"]["longest_pause_ms"].n, 1.5);
  EXPECT_GT(j["host"]["lateness"]["updates"].n, 0);
}

}  // namespace
