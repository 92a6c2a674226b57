// The simulated clock's preloaded library, judged by whole programs: each
// probe (probes/) waits or reads the clock in every way its kind of call
// offers and prints what it measured on the clock it reads. robot-sim runs
// it as a user does, in a scenario of scenarios/, on the simulated clock:
// there every figure is exact, where on the machine's clock none would be.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/files/json_reader.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string lines(const std::vector<std::string>& each) {
  std::string text;
  for (const auto& l : each) text += l + "\n";
  return text;
}

// One robot-sim run of a scenario of scenarios/, its records in a folder of
// the test's own.
struct SimRun {
  int code = -1;  // robot-sim's exit status
  std::string out, err;
  fs::path records;  // OUT/<scenario>/
  sim::json::Value summary;

  std::string stdout_txt() const { return read(records / "stdout.txt"); }
  std::string events_csv() const { return read(records / "events.csv"); }
};

class SimClock : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("clock_test." + std::to_string(::getpid()) + "." + name);
    fs::create_directories(dir_ / "tmp");
  }
  void TearDown() override { fs::remove_all(dir_); }

  SimRun run(const std::string& scenario, std::vector<std::string> options = {}) {
    SimRun r;
    fs::path out = dir_ / ("out" + std::to_string(runs_++));
    std::vector<std::string> args = {std::string(BIN_DIR) + "/robot-sim",
                                     std::string(SCENARIOS) + "/" + scenario + ".toml",
                                     "--out", out.string(), "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    pid_t pid = test_support::start_program(
        {args, (dir_ / "out.txt").string(), (dir_ / "err.txt").string(),
         {{"TMPDIR", (dir_ / "tmp").string()}}});
    r.code = test_support::wait_program(pid);
    r.out = read(dir_ / "out.txt");
    r.err = read(dir_ / "err.txt");
    r.records = out / scenario;
    try {
      r.summary = sim::json::parse(read(r.records / "summary.json"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "summary.json of " << scenario << ": " << e.what() << "\n" << r.err;
    }
    return r;
  }

 private:
  fs::path dir_;
  int runs_ = 0;
};

// A probe that ends by itself, on the simulated clock, in lockstep from
// start to end: its output, line by line.
struct Exact {
  const char* scenario;
  std::vector<std::string> stdout_lines;
};

void PrintTo(const Exact& c, std::ostream* os) { *os << c.scenario; }

const Exact kExact[] = {
    {"sleep",
     {
         "usleep(250000): 250000000 ns",
         "nanosleep 1.5 s: 1500000000 ns",
         "sleep(2): 2000000000 ns",
         "clock_nanosleep monotonic, relative 0.75 s: 750000000 ns",
         "std::this_thread::sleep_for 300 ms: 300000000 ns",
         "clock_nanosleep monotonic, absolute +1.25 s: woke 0 ns after it",
         "clock_nanosleep calendar, absolute 2027-01-01T00:00:10Z: woke at: "
         "2027-01-01T00:00:10.000000000Z",
         "nanosleep {0, 1000000000}: -1 Invalid argument",
         "nanosleep {-1, 0}: -1 Invalid argument",
         "clock_nanosleep {0, 1000000000}: Invalid argument",
         "clock_nanosleep {-1, 0}: Invalid argument",
         "the longest nanosleep still sleeps: yes",
     }},
    // The program starts at simulated time 0, the calendar's 2027-01-01T00:00:00Z.
    {"clock_read",
     {
         "CLOCK_REALTIME: 2027-01-01T00:00:03.500000000Z",
         "CLOCK_REALTIME_COARSE: 2027-01-01T00:00:03.500000000Z",
         "CLOCK_MONOTONIC: 3.500000000 s",
         "CLOCK_MONOTONIC_RAW: 3.500000000 s",
         "CLOCK_MONOTONIC_COARSE: 3.500000000 s",
         "CLOCK_BOOTTIME: 3.500000000 s",
         "CLOCK_PROCESS_CPUTIME_ID: 3.500000000 s",
         "CLOCK_THREAD_CPUTIME_ID: 3.500000000 s",
         "clock_getcpuclockid(0): 3.500000000 s",
         "clock_gettime of clock 12345: -1 Invalid argument",
         "gettimeofday: 1798761603.500000",
         "time: 1798761603 (and 1798761603 through its argument)",
         "syscall(SYS_clock_gettime, CLOCK_MONOTONIC): 3.500000000 s",
         "std::chrono::steady_clock: 3.500000000 s",
         "std::chrono::system_clock: 2027-01-01T00:00:03.500000000Z",
         "50000000 steps of computing: 0 ns",
     }},
    {"poll",
     {
         "poll of no file, 250 ms: 0 ready after 250000000 ns",
         "poll of standard input and a pipe, 1500 ms: 0 ready after 1500000000 ns",
         "ppoll of a pipe, 0.75 s: 0 ready after 750000000 ns",
         "select of standard input and a pipe, 1.25 s: 0 ready after 1250000000 ns",
         "select's time left: 0.000000",
         "pselect of a pipe, 0.5 s: 0 ready after 500000000 ns",
         "poll of a pipe written to after 400 ms, 5000 ms: 1 ready after 400000000 ns",
         "poll of standard input and a pipe written to after 300 ms, 5000 ms: 1 ready after "
         "300000000 ns",
         "select of two pipes, the second written to after 200 ms, 5 s: 1 ready after 200000000 ns",
         "poll of standard input and the pipe from popen(\"sleep 1\"), 5000 ms: 1 ready after "
         "1000000000 ns",
     }},
    {"sync",
     {
         "pthread_cond_timedwait, calendar clock, 0.5 s: ETIMEDOUT after 500000000 ns",
         "pthread_cond_timedwait, a condition on the monotonic clock, 0.6 s: ETIMEDOUT after "
         "600000000 ns",
         "pthread_cond_clockwait, monotonic clock, 0.7 s: ETIMEDOUT after 700000000 ns",
         "pthread_cond_timedwait until 1970-01-01, long past: ETIMEDOUT after 0 ns",
         "pthread_cond_timedwait with 1000000000 ns: Invalid argument after 0 ns",
         "std::condition_variable::wait_for 1.5 s, nobody notifies: timeout after 1500000000 ns",
         "std::condition_variable::wait_for 5 s, notified from a thread after 0.3 s: notified "
         "after 300000000 ns",
         "pthread_mutex_timedlock 0.25 s, held by a sleeping thread: ETIMEDOUT after 250000000 ns",
         "pthread_mutex_lock, held by a thread that lets it go 0.25 s later: 0 after 250000000 ns",
         "pthread_mutex_lock of an error-checking mutex this thread holds: EDEADLK after 0 ns",
         "sem_timedwait 0.35 s, nobody posts: ETIMEDOUT after 350000000 ns",
         "sem_wait, posted from a thread after 0.45 s: 0 after 450000000 ns",
         "std::atomic<int>::wait(0), set and notified from a thread after 0.4 s: reads 1 after "
         "400000000 ns",
         "pthread_join of a thread that sleeps 0.8 s: 0 after 800000000 ns",
     }},
    // The ultrasonic board answers 1 ms after a request.
    {"terminal",
     {
         "ultrasonic board, silent, VTIME 12: read 0 bytes after 1200000000 ns",
         "I2C board, silent, VTIME 5: read 0 bytes after 500000000 ns",
         "I2C board, silent, VTIME 0: read 0 bytes after 0 ns",
         "ultrasonic board, answering again, VTIME 12: read 2 bytes after 1000000 ns",
     }},
    {"child",
     {
         "waitpid of a forked child that sleeps 1.5 s: exit 7 after 1500000000 ns",
         "system(\"sleep 2\"): exit 0 after 2000000000 ns",
         "popen(\"sleep 1; echo done\") read \"done\" after 1000000000 ns",
         "pclose: exit 0 after 1000000000 ns",
         "popen of awk printing, flushing, then sleeping 1 s read \"hello\" after 0 ns",
         "pclose: exit 0 after 1000000000 ns",
         "posix_spawn of sh -c \"sleep 0.5; exit 3\", waitpid: exit 3 after 500000000 ns",
     }},
};

class ExactFigures : public SimClock, public ::testing::WithParamInterface<Exact> {};

TEST_P(ExactFigures, InLockstepFromStartToEnd) {
  const Exact& c = GetParam();
  SimRun r = run(c.scenario);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.stdout_txt(), lines(c.stdout_lines)) << r.err;
  EXPECT_EQ(r.summary["clock"].s, "sim");
  EXPECT_EQ(r.summary["end_reason"].s, "the program ended");
  EXPECT_EQ(r.summary["exit_status"].n, 0);
  // A thread that left lockstep made its figures the machine's.
  EXPECT_TRUE(r.summary["host"]["stuck_threads"].items.empty()) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Calls, ExactFigures, ::testing::ValuesIn(kExact),
                         [](const auto& info) { return std::string(info.param.scenario); });

// A thread that spins without a call holds the token until the watch, after
// 5 s of real time, names it and lets it run outside lockstep; the main
// thread goes on in lockstep and the run ends at its time limit.
TEST_F(SimClock, SpinningThreadIsReportedAndTheRunGoesOnToItsEnd) {
  SimRun r = run("spin");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("robot-sim: thread spinner (pid "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("has neither waited nor ended for 5 s of real time (its last call into "
                       "the clock: none; now running): it runs on outside the simulated clock"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.summary["end_reason"].s, "time limit of 4 s reached");
  const auto& stuck = r.summary["host"]["stuck_threads"].items;
  ASSERT_EQ(stuck.size(), 1u) << r.err;
  EXPECT_EQ(stuck[0]["name"].s, "spinner");
  EXPECT_EQ(stuck[0]["now_in"].s, "running");
  EXPECT_NE(read(r.records / "summary.txt").find("1 thread ran on outside the simulated clock"),
            std::string::npos);
  // The main thread's seconds, on time although the spinner held the token first.
  EXPECT_EQ(r.stdout_txt().rfind(lines({"second 1 at 1000000000 ns", "second 2 at 2000000000 ns",
                                        "second 3 at 3000000000 ns"}),
                                 0),
            0u)
      << r.stdout_txt();
}

// The events.csv lines without their times.
std::vector<std::string> untimed(const std::string& csv) {
  std::vector<std::string> out;
  std::stringstream ss(csv);
  for (std::string line; std::getline(ss, line);) out.push_back(line.substr(line.find(',') + 1));
  return out;
}

std::vector<double> times(const std::string& csv) {
  std::vector<double> out;
  std::stringstream ss(csv);
  std::string line;
  std::getline(ss, line);  // the header
  while (std::getline(ss, line)) out.push_back(std::atof(line.c_str()));
  return out;
}

// A program that crashes after 2 s leaves the same records on both clocks.
// The run on the real clock is a process of its own (robot-sim --clock real)
// and its times are the machine's: they come at or after the simulated ones.
TEST_F(SimClock, CrashLeavesTheSameRecordsAsOnTheRealClock) {
  const struct {
    const char* scenario;
    int status;
  } cases[] = {{"crash_abort", 128 + SIGABRT}, {"crash_null", 128 + SIGSEGV}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    SimRun sim = run(c.scenario);
    SimRun real = run(c.scenario, {"--clock", "real"});
    for (const SimRun* r : {&sim, &real}) {
      ASSERT_EQ(r->code, 0) << r->err;
      EXPECT_EQ(r->summary["end_reason"].s, "the program ended (killed by a signal)");
      EXPECT_EQ(r->summary["exit_status"].n, c.status);
      EXPECT_GE(r->summary["duration_s"].n, 2.0);
      EXPECT_TRUE(r->summary["host"]["stuck_threads"].items.empty()) << r->err;
    }
    EXPECT_EQ(sim.summary["clock"].s, "sim");
    EXPECT_EQ(real.summary["clock"].s, "real");
    EXPECT_EQ(sim.stdout_txt(), real.stdout_txt());
    EXPECT_EQ(untimed(sim.events_csv()), untimed(real.events_csv())) << real.events_csv();
    // The operator's word at 0.5 s, the silent board from 1 s to 1.5 s.
    EXPECT_EQ(times(sim.events_csv()), (std::vector<double>{0.5, 1.0, 1.5})) << sim.events_csv();
    std::vector<double> t_sim = times(sim.events_csv()), t_real = times(real.events_csv());
    ASSERT_EQ(t_real.size(), t_sim.size());
    for (size_t i = 0; i < t_sim.size(); ++i) EXPECT_GE(t_real[i], t_sim[i]) << i;
  }
}

}  // namespace
