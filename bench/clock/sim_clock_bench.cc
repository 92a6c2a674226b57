// How fast the simulated clock runs the patrol:
//  - BM_PatrolOnOneProcessor: robot-sim's default patrol as a child pinned to
//    one processor (the idlest this process may use), simulated seconds
//    (summary.json's duration_s) per wall second; bits:64 runs the host's
//    robot_mission, bits:32 the robot's build under qemu-i386.
//  - BM_ControlStepsOnFirstLeg: the simulator's own pieces put together as
//    robot-sim does (Clock, SimRobot, Sandbox, the scenario's operator
//    script), one wheel's control requests over the first forward run of the
//    true path, per simulated second, against the bound the reply latency
//    sets (a step is two status and two control exchanges, each waiting for
//    its reply).
//  - BM_CampaignOnTwoProcessors: scripts/campaign pinned to the two idlest
//    processors, runs an hour against the real-time campaign's 172; jobs:0
//    at the campaign's default width, jobs:4 four at a time.
// Each case is one run (one iteration); a case that fails makes the program
// exit 1, one skipped for want of the robot build does not.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/clock/clock.h"
#include "sim/report/report.h"
#include "sim/runner/find_program.h"
#include "sim/runner/runner.h"
#include "sim/sandbox/emulator.h"
#include "sim/sandbox/sandbox.h"
#include "sim/scenario/scenario.h"
#include "sim/rig/robot.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

const std::string kSource = SIM_SOURCE_DIR;
const std::string kBuild = SIM_BUILD_DIR;
const std::string kPatrol = kSource + "/sim/scenarios/patrol.toml";
// The campaign in real time, four at a time (docs/campaign.md).
constexpr double kRealTimeCampaignPerHour = 172;
// Runs of the campaign; SIM_CLOCK_BENCH_RUNS sets another number (a longer
// look, past the first wave of runs started together).
constexpr int kCampaignRuns = 4;
// Past these the child is asked to end (Ctrl-C), then killed.
constexpr int kPatrolLimitS = 300;
constexpr int kCampaignLimitS = 900;
constexpr int kGraceS = 30;
// Control and status requests of the motor controllers.
constexpr uint8_t kControl = 0x01;
constexpr uint8_t kStatus = 0x02;

bool g_failed = false;  // a case ran and failed

void fail(benchmark::State& state, const std::string& why) {
  g_failed = true;
  std::fprintf(stderr, "sim_clock_bench: %s\n", why.c_str());
  state.SkipWithError(why.c_str());
}

void skip(benchmark::State& state, const std::string& why) {
  std::fprintf(stderr, "sim_clock_bench: skipped: %s\n", why.c_str());
  state.SkipWithError(("skipped: " + why).c_str());
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

double load_average() {
  double one = 0;
  std::ifstream f("/proc/loadavg");
  f >> one;
  return one;
}

// Idle ticks (idle + iowait) of each processor, from /proc/stat.
std::map<int, uint64_t> idle_ticks() {
  std::map<int, uint64_t> out;
  std::ifstream f("/proc/stat");
  std::string line;
  while (std::getline(f, line)) {
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(line[3])) continue;
    std::istringstream s(line.substr(3));
    int cpu = -1;
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0;
    if (s >> cpu >> user >> nice >> system >> idle >> iowait) out[cpu] = idle + iowait;
  }
  return out;
}

// The n processors this process may run on that idled most over a short
// look (others' tests run beside the benchmark), in ascending order.
std::vector<int> idlest_processors(size_t n) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return {};
  std::map<int, uint64_t> before = idle_ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::map<int, uint64_t> after = idle_ticks();
  std::vector<std::pair<uint64_t, int>> idle;
  for (const auto& [cpu, ticks] : after)
    if (cpu < CPU_SETSIZE && CPU_ISSET(cpu, &mine) && before.count(cpu))
      idle.push_back({ticks - before[cpu], cpu});
  std::stable_sort(idle.begin(), idle.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<int> out;
  for (size_t i = 0; i < idle.size() && i < n; ++i) out.push_back(idle[i].second);
  std::sort(out.begin(), out.end());
  return out;
}

std::string processor_list(const std::vector<int>& cpus) {
  std::string s;
  for (int c : cpus) s += (s.empty() ? "" : ",") + std::to_string(c);
  return s;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sim_clock_bench.XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The last lines of a file, for an error message.
std::string tail(const std::string& path, size_t lines) {
  std::istringstream in(read_text(path));
  std::deque<std::string> last;
  for (std::string line; std::getline(in, line);) {
    last.push_back(line);
    if (last.size() > lines) last.pop_front();
  }
  std::string out;
  for (const auto& l : last) out += "\n  " + l;
  return out;
}

// The number after "key": in a JSON text (the first such key).
std::optional<double> json_number(const std::string& text, const std::string& key) {
  size_t at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return std::nullopt;
  at = text.find(':', at);
  if (at == std::string::npos) return std::nullopt;
  const char* start = text.c_str() + at + 1;
  char* end = nullptr;
  double v = std::strtod(start, &end);
  if (end == start || !std::isfinite(v)) return std::nullopt;
  return v;
}

struct ChildRun {
  std::string why;  // not empty: it could not be run, or was stopped
  int status = -1;  // exit status, or 128 + signal
  double wall_s = 0;
  double cpu_s = 0;  // its own processor time and its waited-for children's
};

// Runs argv pinned to `cpus` from the source folder, its output to `log`.
// `env`: names set (or, with an empty value, taken away) in its environment.
ChildRun run_pinned(const std::vector<std::string>& argv,
                    const std::vector<std::pair<std::string, std::string>>& env,
                    const std::vector<int>& cpus, const std::string& log, int limit_s) {
  ChildRun r;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (std::none_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; }))
      envs.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (!value.empty()) envs.push_back(name + "=" + value);
  std::vector<char*> argp, envp;
  for (const auto& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
  argp.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);

  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) {
    r.why = "cannot open " + log + ": " + std::strerror(errno);
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    return r;
  }
  const Steady::time_point t0 = Steady::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after fork() in a threaded process.
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) _exit(126);
    if (::chdir(kSource.c_str()) != 0) _exit(126);
    ::execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  ::close(out);
  ::close(in);
  if (pid < 0) {
    r.why = std::string("fork failed: ") + std::strerror(errno);
    return r;
  }
  // Waited on through a pidfd, so that a hung child is stopped at the limit.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto ended_within = [&](int seconds) {
    if (pidfd < 0) return true;  // no pidfd: wait without a limit
    pollfd p{pidfd, POLLIN, 0};
    int rc;
    do rc = ::poll(&p, 1, seconds * 1000);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
  };
  if (!ended_within(limit_s)) {
    r.why = "still running after " + std::to_string(limit_s) + " s: stopped";
    ::kill(pid, SIGINT);
    if (!ended_within(kGraceS)) ::kill(pid, SIGKILL);
  }
  int status = 0;
  rusage ru{};
  while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  r.wall_s = std::chrono::duration<double>(Steady::now() - t0).count();
  if (pidfd >= 0) ::close(pidfd);
  r.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Where the 32-bit programs come from, or why that case is skipped.
struct RobotBuild {
  std::string build, root, missing;
};

RobotBuild robot_build() {
  RobotBuild b{env_or("SIM_PROGRAM_BUILD", kSource + "/build-robot"),
               env_or("SIM_ROBOT_ROOT", kSource + "/build-robot-root"), ""};
  if (!fs::exists(b.build + "/bin/robot_mission"))
    b.missing = "no " + b.build + "/bin/robot_mission (make robot builds the 32-bit programs)";
  else if (!fs::exists(b.root + "/lib/ld-linux.so.2"))
    b.missing = "no i386 root at " + b.root + " (make robot-root makes it)";
  return b;
}

// --- the patrol on one processor ---------------------------------------------

const std::string kRobotSim = kBuild + "/bin/robot-sim";

// robot-sim is there to run, or the case fails saying so.
bool have_robot_sim(benchmark::State& state) {
  if (::access(kRobotSim.c_str(), X_OK) == 0) return true;
  fail(state, "no " + kRobotSim + " (cmake --build " + kBuild + " builds it)");
  return false;
}

void BM_PatrolOnOneProcessor(benchmark::State& state) {
  const bool robot = state.range(0) == 32;
  if (!have_robot_sim(state)) return;
  std::vector<std::pair<std::string, std::string>> env = {{"SIM_PROGRAM_BUILD", ""},
                                                          {"SIM_ROBOT_ROOT", ""}};
  if (robot) {
    RobotBuild b = robot_build();
    if (!b.missing.empty()) return skip(state, b.missing);
    env = {{"SIM_PROGRAM_BUILD", b.build}, {"SIM_ROBOT_ROOT", b.root}};
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int> cpu = idlest_processors(1);
    const double load = load_average();
    state.ResumeTiming();
    if (cpu.empty()) return fail(state, "no processor to run on");
    TempDir out;
    if (!out.ok()) return fail(state, "cannot make a temporary folder");
    const std::string log = out.path() + "/robot-sim.txt";
    ChildRun r = run_pinned({kRobotSim, kPatrol, "--out", out.path(), "--quiet"}, env, cpu, log,
                            kPatrolLimitS);
    const std::string what = robot ? "the 32-bit patrol" : "the patrol";
    if (!r.why.empty() || r.status != 0)
      return fail(state, what + ": robot-sim " + (r.why.empty() ? "" : r.why + ", ") +
                             "exit status " + std::to_string(r.status) + tail(log, 8));
    const std::string summary = read_text(out.path() + "/patrol/summary.json");
    std::optional<double> sim_s = json_number(summary, "duration_s");
    if (!sim_s || *sim_s <= 0)
      return fail(state, what + ": no duration_s in " + out.path() + "/patrol/summary.json");
    state.counters["sim_s"] = *sim_s;
    state.counters["wall_s"] = r.wall_s;
    state.counters["sim_s_per_wall_s"] = *sim_s / r.wall_s;
    state.counters["target"] = robot ? 3 : 10;
    // Processor seconds of robot-sim and the program together, per simulated second.
    state.counters["cpu_per_sim_s"] = r.cpu_s / *sim_s;
    state.counters["load_before"] = load;
    // The route as robot-sim's verdict judged it: a fast run that went astray is no figure.
    state.counters["completed"] = summary.find("\"completed\": true") != std::string::npos;
    state.SetLabel("processor " + processor_list(cpu));
  }
}
BENCHMARK(BM_PatrolOnOneProcessor)
    ->ArgName("bits")
    ->Arg(64)
    ->Arg(32)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// --- control steps on the first leg -----------------------------------------

// The scenario's operator script, typed as robot-sim types it: each step
// once its text has appeared past the previous step's, `at` seconds later.
class Operator {
 public:
  explicit Operator(const std::vector<sim::OperatorStep>& script) : script_(script) {}
  void play(double t, const std::string& seen, sim::Sandbox& box) {
    while (next_ < script_.size()) {
      const sim::OperatorStep& step = script_[next_];
      if (anchor_ < 0) {
        size_t at = step.when.after.empty() ? from_ : seen.find(step.when.after, from_);
        if (at == std::string::npos) return;
        anchor_ = step.when.after.empty() ? 0 : t;
        end_ = at + step.when.after.size();
      }
      if (t < anchor_ + step.when.at) return;
      box.write_input(step.text);
      from_ = end_;
      anchor_ = -1;
      ++next_;
    }
  }

 private:
  const std::vector<sim::OperatorStep>& script_;
  size_t next_ = 0, from_ = 0, end_ = 0;
  double anchor_ = -1;
};

struct FirstLeg {
  std::string why;        // not empty: no count
  double t0 = 0, t1 = 0;  // simulated seconds since the program started
  int controls = 0, statuses = 0;
  int64_t latency_us = 0;
  std::string program;  // the file that ran
};

// Simulated seconds the first leg must have ended by (it ends near 15 s).
constexpr double kFirstLegByS = 60;
constexpr double kRigWallLimitS = 120;

FirstLeg first_leg() {
  FirstLeg out;
  sim::Scenario s = sim::load_scenario(kPatrol);
  const sim::Program program = sim::find_program(s.program);
  // As robot-sim sets the robot up for the scenario.
  const sim::SimRobotConfig cfg = sim::robot_config(s, program);
  out.latency_us = cfg.reply_latency_us;

  sim::Clock::simulate();
  sim::Clock& clock = sim::Clock::get();
  clock.begin_run();
  out.program = sim::program_from_build(program.path);
  sim::SimRobot robot(cfg);
  sim::Sandbox box;
  robot.attach(box);
  box.keep_input_open();
  const int64_t start_us = clock.now_us();
  box.start(program.path);
  clock.start();
  clock.sleep_until(clock.now_us());

  Operator op(s.operator_script);
  std::string seen;
  sim::RunRecord rec;
  std::optional<sim::PathSegment> leg;
  const Steady::time_point wall0 = Steady::now();
  for (int64_t look_us = start_us;;) {
    const int64_t now = clock.now_us();
    const double t = static_cast<double>(now - start_us) / 1e6;
    seen += box.combined_output(seen.size());
    op.play(t, seen, box);
    if (!box.running()) {
      out.why = "the program ended before its first leg did";
      break;
    }
    if (t > kFirstLegByS) {
      out.why = "no second forward run by " + std::to_string(kFirstLegByS) + " simulated s";
      break;
    }
    if (std::chrono::duration<double>(Steady::now() - wall0).count() > kRigWallLimitS) {
      out.why = "the first leg took over " + std::to_string(kRigWallLimitS) + " wall s";
      break;
    }
    if (now >= look_us) {
      // The leg is over once the path shows the next forward run.
      look_us = now + 500000;
      rec.path.clear();
      for (const auto& p : robot.trace())
        rec.path.push_back(
            {static_cast<double>(p.t_us - start_us) / 1e6, p.pose.x, p.pose.y, p.pose.heading});
      std::vector<sim::PathSegment> forward;
      for (const auto& seg : sim::summarize(rec, s).segments)
        if (seg.kind == sim::PathSegment::Kind::Forward) forward.push_back(seg);
      if (forward.size() >= 2) {
        leg = forward.front();
        break;
      }
    }
    clock.sleep_for(20000);
  }
  clock.stop();
  box.signal(SIGTERM);
  box.wait(std::chrono::seconds(3));
  if (!leg) return out;
  out.t0 = leg->t0;
  out.t1 = leg->t1;
  const int64_t from = start_us + static_cast<int64_t>(std::llround(leg->t0 * 1e6));
  const int64_t to = start_us + static_cast<int64_t>(std::llround(leg->t1 * 1e6));
  for (const auto& e : robot.left().exchanges()) {
    if (e.t_us < from || e.t_us >= to || e.request.empty()) continue;
    out.controls += e.request[0] == kControl;
    out.statuses += e.request[0] == kStatus;
  }
  return out;
}

// The process's clock is simulated from the first rig on; the other cases
// time their children on the machine's clock.
void BM_ControlStepsOnFirstLeg(benchmark::State& state) {
  const bool robot = state.range(0) == 32;
  if (robot) {
    RobotBuild b = robot_build();
    if (!b.missing.empty()) return skip(state, b.missing);
    ::setenv("SIM_PROGRAM_BUILD", b.build.c_str(), 1);
    ::setenv("SIM_ROBOT_ROOT", b.root.c_str(), 1);
  } else {
    ::unsetenv("SIM_PROGRAM_BUILD");
    ::unsetenv("SIM_ROBOT_ROOT");
  }
  for (auto _ : state) {
    FirstLeg leg;
    try {
      leg = first_leg();
    } catch (const std::exception& e) {
      leg.why = e.what();
    }
    if (!leg.why.empty()) return fail(state, std::string("first leg: ") + leg.why);
    const double span = leg.t1 - leg.t0;
    if (span <= 0 || leg.controls == 0) return fail(state, "first leg: no control requests");
    state.counters["leg_s"] = span;
    state.counters["controls"] = leg.controls;
    state.counters["steps_per_sim_s"] = leg.controls / span;
    state.counters["status_per_sim_s"] = leg.statuses / span;
    // Four exchanges a step, each waiting for its reply.
    state.counters["bound"] = 1e6 / (4.0 * static_cast<double>(leg.latency_us));
    char label[80];
    std::snprintf(label, sizeof label, "leg %.2f-%.2f s, one wheel, ", leg.t0, leg.t1);
    state.SetLabel(label + fs::relative(leg.program, kSource).string());
  }
}
BENCHMARK(BM_ControlStepsOnFirstLeg)
    ->ArgName("bits")
    ->Arg(64)
    ->Arg(32)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// --- the campaign on two processors ------------------------------------------

// How many runs at a time the campaign chose ("..., 4 at a time"), or -1.
int campaign_width(const std::string& log) {
  size_t at = log.find(" at a time");
  if (at == std::string::npos) return -1;
  size_t digits = at;
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(log[digits - 1]))) --digits;
  return digits < at ? std::atoi(log.c_str() + digits) : -1;
}

int campaign_runs() {
  const char* v = std::getenv("SIM_CLOCK_BENCH_RUNS");
  if (!v || !*v) return kCampaignRuns;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 1 || n > 1000) {
    std::fprintf(stderr,
                 "sim_clock_bench: SIM_CLOCK_BENCH_RUNS=%s is not a number of runs (1-1000); "
                 "running %d\n",
                 v, kCampaignRuns);
    return kCampaignRuns;
  }
  return static_cast<int>(n);
}

// jobs:0 leaves the width to the campaign (its default for two processors);
// another number is passed as --jobs.
void BM_CampaignOnTwoProcessors(benchmark::State& state) {
  const int wanted = campaign_runs();
  const int64_t jobs = state.range(0);
  if (!have_robot_sim(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int> cpus = idlest_processors(2);
    const double load = load_average();
    state.ResumeTiming();
    if (cpus.size() < 2) return fail(state, "fewer than two processors to run on");
    TempDir out;
    if (!out.ok()) return fail(state, "cannot make a temporary folder");
    const std::string log = out.path() + "/campaign.txt";
    const std::string runs_dir = out.path() + "/runs";
    std::vector<std::string> argv = {kSource + "/scripts/campaign",
                                     "--runs",
                                     std::to_string(wanted),
                                     "--build",
                                     kBuild,
                                     "--out",
                                     runs_dir};
    if (jobs > 0) argv.insert(argv.end(), {"--jobs", std::to_string(jobs)});
    ChildRun r = run_pinned(argv, {{"SIM_PROGRAM_BUILD", ""}, {"SIM_ROBOT_ROOT", ""}}, cpus, log,
                            kCampaignLimitS);
    if (!r.why.empty() || r.status != 0)
      return fail(state, "campaign: " + (r.why.empty() ? "" : r.why + ", ") + "exit status " +
                             std::to_string(r.status) + tail(log, 8));
    // runs.csv: a row per run, its seed first. A run that left no
    // summary.json never ran (the campaign goes on without it).
    std::istringstream rows(read_text(runs_dir + "/runs.csv"));
    std::string row;
    int runs = 0, completed = 0;
    std::getline(rows, row);
    while (std::getline(rows, row)) {
      ++runs;
      completed += row.find(",completed,") != std::string::npos;
      const std::string seed = "seed-" + row.substr(0, row.find(','));
      if (!fs::exists(runs_dir + "/" + seed + "/summary.json"))
        return fail(state, "campaign: " + seed + " left no summary.json" +
                               tail(runs_dir + "/" + seed + "/robot-sim.txt", 4) + tail(log, 4));
    }
    if (runs != wanted)
      return fail(state, "campaign: " + std::to_string(runs) + " rows in runs.csv, not " +
                             std::to_string(wanted) + tail(log, 8));
    const double per_hour = runs * 3600.0 / r.wall_s;
    state.counters["runs"] = runs;
    state.counters["at_a_time"] = campaign_width(read_text(log));
    state.counters["completed"] = completed;
    state.counters["wall_s"] = r.wall_s;
    state.counters["runs_per_hour"] = per_hour;
    state.counters["x_real_time"] = per_hour / kRealTimeCampaignPerHour;
    state.counters["load_before"] = load;
    state.SetLabel("processors " + processor_list(cpus) + ", target x5 of " +
                   std::to_string(static_cast<int>(kRealTimeCampaignPerHour)));
  }
}
BENCHMARK(BM_CampaignOnTwoProcessors)
    ->ArgName("jobs")
    ->Arg(0)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
