// robot-sim: runs a program of the project in a scenario on the simulated
// robot and writes the run's records, summary and picture.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "sim/report/report.h"
#include "sim/runner/runner.h"
#include "sim/scenario/scenario.h"

namespace {

// Set in the signal handler and polled by the run's loop through RunOptions::interrupt, so that
// the first Ctrl-C ends the run in order and the records are still written.
std::atomic<bool> interrupted{false};

void on_interrupt(int) {
  interrupted = true;
  // A second Ctrl-C ends robot-sim at once.
  ::signal(SIGINT, SIG_DFL);
}

const char kUsage[] =
    "usage: robot-sim SCENARIO.toml [options]\n"
    "\n"
    "Runs a program of the project, unchanged, on the simulated robot in the\n"
    "scenario's course, until the program ends, its motors have stood idle for the\n"
    "scenario's idle time after driving, the scenario's time limit, or Ctrl-C.\n"
    "Then writes OUT/<scenario>/: path.csv (the true pose over time), events.csv\n"
    "(contacts, photos, uploads, faults, typed input), stdout.txt, stderr.txt,\n"
    "summary.txt, summary.json, run.svg and run.png, and prints the summary.\n"
    "\n"
    "options:\n"
    "  --program NAME   run NAME (a program under build/bin, or a path) instead of\n"
    "                   the scenario's program\n"
    "  --out DIR        where the run's folder goes (default: sim-out)\n"
    "  --interactive    what you type goes to the program's standard input (the\n"
    "                   scenario's operator script still runs); shows its output\n"
    "  --echo           show the program's output as it comes\n"
    "  --quiet          no progress line\n"
    "  --all-photos     list the ball finder's pictures (thief.jpg) in events.csv\n"
    "                   too; otherwise the summary only counts them\n"
    "  --time-limit S   end the run after S seconds (instead of the scenario's)\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: 0 when the run was made and its records written, 1 when it\n"
    "could not be made or written, 2 for a bad command line or scenario.\n"
    "The scenario file's keys are described in sim/scenarios/README.md.\n";

// Hands back the exit status, so that main can report and leave in one statement.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "robot-sim: %s\n(robot-sim --help tells how to use it)\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_path, out_dir = "sim-out", program;
  bool interactive = false, echo = false, quiet = false, all_photos = false;
  // Negative means not given; a value from the command line is above 0.
  double time_limit = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the value so that the loop does not read it as an argument of its own. Null
    // when nothing follows; whatever does follow is taken, even with a leading dash: "--out
    // --quiet" names a folder "--quiet".
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--program" || a == "--out" || a == "--time-limit") {
      const char* v = value();
      if (!v) return usage_error(a + " needs a value");
      if (a == "--program") {
        program = v;
      } else if (a == "--out") {
        out_dir = v;
      } else {
        char* end = nullptr;
        time_limit = std::strtod(v, &end);
        // Refuses text without a number (end has not moved) and trailing characters, as in "10s",
        // where end stops at the s. The negated comparison also catches NaN, for which "time_limit
        // <= 0" would be false, and the upper bound catches infinity.
        if (end == v || *end != '\0' || !(time_limit > 0) || time_limit > 1e6)
          return usage_error("--time-limit needs a number of seconds above 0");
      }
    } else if (a == "--interactive") {
      interactive = true;
    } else if (a == "--echo") {
      echo = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--all-photos") {
      all_photos = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else if (scenario_path.empty()) {
      scenario_path = a;
    } else {
      return usage_error("one scenario at a time (" + a + ")");
    }
  }
  if (scenario_path.empty()) return usage_error("no scenario given");

  sim::Scenario scenario;
  // A bad scenario gives status 2 like a bad command line, apart from the status 1 of a run that
  // fails later.
  try {
    scenario = sim::load_scenario(scenario_path);
  } catch (const sim::ScenarioError& e) {
    std::fprintf(stderr, "robot-sim: %s\n", e.what());
    return 2;
  }
  // Written into the scenario itself, so the stop rules and the report work with the same limit.
  if (time_limit > 0) scenario.time_limit = time_limit;

  sim::RunOptions options;
  options.program = program;
  options.interactive = interactive;
  options.echo = echo;
  options.interrupt = &interrupted;
  if (!quiet) {
    options.progress = stdout;
    // A terminal gets one line redrawn in place every 0.2 s; a pipe or a file gets a whole new
    // line every 10 s.
    options.progress_is_terminal = ::isatty(1);
  }
  // Installed after the scenario is loaded, so until here Ctrl-C keeps its usual effect. The flags
  // stay zero, without SA_RESTART: a blocking call may then return early with EINTR, which the
  // reading of typed input allows for.
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);

  std::string dir = (std::filesystem::path(out_dir) / scenario.name).string();
  std::printf("robot-sim: %s in scenario %s%s\n",
              (program.empty() ? scenario.program : program).c_str(), scenario.name.c_str(),
              interactive ? " (type for the program; Ctrl-C ends the run)" : "");
  // Stdout to a pipe or file is buffered in blocks; the flush brings this line out before the run
  // starts.
  std::fflush(stdout);
  try {
    // The program's own exit status is kept in the record and does not become robot-sim's: a
    // program that ends with status 3 still leads to 0 here once the records are written.
    sim::RunRecord run = sim::run_scenario(scenario, options);
    std::string summary = sim::write_report(run, scenario, dir, all_photos);
    std::printf(
        "\n%s\nrecords: %s/ (path.csv, events.csv, stdout.txt, stderr.txt, summary.txt, "
        "summary.json)\n"
        "picture: %s/run.png and %s/run.svg\n",
        summary.c_str(), dir.c_str(), dir.c_str(), dir.c_str());
  } catch (const std::exception& e) {
    // A program that cannot be found or run ends here too, since ProgramError is a
    // std::runtime_error.
    std::fprintf(stderr, "robot-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
