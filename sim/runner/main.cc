// robot-sim: runs a program of the project in a scenario on the simulated
// robot and writes the run's records, summary and picture.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sim/report/mcap.h"
#include "sim/report/replay.h"
#include "sim/report/report.h"
#include "sim/runner/find_program.h"
#include "sim/runner/runner.h"
#include "sim/runner/terminal_lines.h"
#include "sim/runner/stop_signals.h"
#include "sim/scenario/scenario.h"

namespace {

const char kUsage[] =
    "usage: robot-sim SCENARIO.toml [options]\n"
    "\n"
    "Runs a program of the project, unchanged, on the simulated robot in the\n"
    "scenario's course, until the program ends, its motors have stood idle for the\n"
    "scenario's idle time after driving, the scenario's time limit, or Ctrl-C\n"
    "(or SIGTERM, SIGHUP). Then writes OUT/<scenario>/: path.csv (the true pose\n"
    "over time), events.csv (contacts, photos, uploads, faults, typed input),\n"
    "stdout.txt, stderr.txt, summary.txt, summary.json, run.svg and run.png, the\n"
    "pictures the program took (treasure_N.jpg), run.html (a replay to open in a\n"
    "browser) and run.mcap (the run for MCAP log viewers), and prints the summary.\n"
    "A second Ctrl-C ends robot-sim at once, without the records; the program and\n"
    "the temporary folders (under $TMPDIR) go either way.\n"
    "\n"
    "Refused before anything is made: a program that cannot be found or run, and\n"
    "a start where the robot's body overlaps a wall or the ball or reaches off the\n"
    "course. A start heading that robot_mission would wait at for ever (0 without\n"
    "compass noise) is warned of.\n"
    "\n"
    "options:\n"
    "  --program NAME   run NAME (a program under build/bin or build/test-bin, or a\n"
    "                   path with a '/') instead of the scenario's program\n"
    "  --out DIR        where the run's folder goes (default: sim-out)\n"
    "  --interactive    you are the operator: what you type goes to the program's\n"
    "                   standard input and is echoed (\"robot-sim: you typed ...\"),\n"
    "                   the scenario's operator script is not typed; shows the\n"
    "                   program's output and, after each prompt it waits on, a hint\n"
    "                   (\"robot-sim: press Enter to ...\")\n"
    "  --operator-script  with --interactive, the scenario's operator script is\n"
    "                   typed too\n"
    "  --echo           show the program's output as it comes, line by line\n"
    "  --quiet-vision   do not show the ball finder's per-picture lines (white\n"
    "                   rate, lsl=..., its verdict, the camera check's count);\n"
    "                   stdout.txt keeps them\n"
    "  --hide REGEX     do not show the lines REGEX (ECMAScript) finds; may be\n"
    "                   given more than once; stdout.txt keeps them\n"
    "  --quiet          no progress line (which also tells when the program seems\n"
    "                   to wait for input: quiet and standing still for 4 s)\n"
    "  --all-photos     list the ball finder's pictures (thief.jpg) in events.csv\n"
    "                   too; otherwise the summary only counts them\n"
    "  --time-limit S   end the run after S seconds (instead of the scenario's)\n"
    "  --clock sim|real the clock the program lives on: sim (the default) runs it on\n"
    "                   the simulator's own clock, repeatable to the byte and as\n"
    "                   fast as the machine computes it; real keeps the machine's\n"
    "                   clock and timing\n"
    "  --pace F         with the simulated clock, F times real time (for watching a\n"
    "                   run live; --interactive paces at 1); the records are the same\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: 0 when the run was made and its records written, 1 when it\n"
    "could not be made or written, 2 for a bad command line, scenario or program,\n"
    "128 + the signal when a second signal ended it.\n"
    "The scenario file's keys are described in sim/scenarios/README.md.\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "robot-sim: %s\n(robot-sim --help tells how to use it)\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread is made: they all leave the stop signals to it.
  sim::StopSignals signals;
  std::string scenario_path, out_dir = "sim-out", program;
  bool interactive = false, operator_script = false, echo = false, quiet = false;
  bool quiet_vision = false, all_photos = false;
  std::vector<std::string> hide;
  double time_limit = -1, pace = 0;
  bool real_clock = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--program" || a == "--out" || a == "--time-limit" || a == "--hide") {
      const char* v = value();
      if (!v) return usage_error(a + " needs a value");
      if (a == "--program") {
        program = v;
      } else if (a == "--out") {
        out_dir = v;
      } else if (a == "--hide") {
        try {
          sim::hide_pattern(v);
        } catch (const std::regex_error& e) {
          return usage_error(std::string("--hide: not a pattern: ") + v + " (" + e.what() + ")");
        }
        hide.push_back(v);
      } else {
        char* end = nullptr;
        time_limit = std::strtod(v, &end);
        if (end == v || *end != '\0' || !(time_limit > 0) || time_limit > 1e6)
          return usage_error("--time-limit needs a number of seconds above 0");
      }
    } else if (a == "--clock") {
      const char* v = value();
      if (!v || (std::strcmp(v, "sim") != 0 && std::strcmp(v, "real") != 0))
        return usage_error("--clock needs sim or real");
      real_clock = std::strcmp(v, "real") == 0;
    } else if (a == "--pace") {
      const char* v = value();
      char* end = nullptr;
      pace = v ? std::strtod(v, &end) : 0;
      if (!v || end == v || *end != '\0' || !(pace > 0) || pace > 1e6)
        return usage_error("--pace needs a factor above 0");
    } else if (a == "--interactive") {
      interactive = true;
    } else if (a == "--operator-script") {
      operator_script = true;
    } else if (a == "--quiet-vision") {
      quiet_vision = true;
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
  if (real_clock && pace > 0) return usage_error("--pace paces the simulated clock (not --clock real)");

  sim::Scenario scenario;
  try {
    scenario = sim::load_scenario(scenario_path);
  } catch (const sim::ScenarioError& e) {
    std::fprintf(stderr, "robot-sim: %s\n", e.what());
    return 2;
  }
  if (time_limit > 0) scenario.time_limit = time_limit;
  const std::string& run_program = program.empty() ? scenario.program : program;
  try {
    sim::find_program(run_program);
  } catch (const sim::ProgramError& e) {
    std::fprintf(stderr, "robot-sim: %s\n", e.what());
    return 2;
  }
  for (const std::string& warning : scenario.warnings)
    std::fprintf(stderr, "robot-sim: warning: %s\n", warning.c_str());
  for (const std::string& warning : sim::start_warnings(scenario, run_program))
    std::fprintf(stderr, "robot-sim: warning: %s\n", warning.c_str());

  sim::RunOptions options;
  options.program = program;
  options.interactive = interactive;
  options.play_script = !interactive || operator_script;
  options.echo = echo;
  options.quiet_vision = quiet_vision;
  options.hide = hide;
  options.interrupt = &signals.stop();
  options.simulated_clock = !real_clock;
  options.pace = interactive && pace == 0 ? 1.0 : pace;
  std::string dir = (std::filesystem::path(out_dir) / scenario.name).string();
  options.keep_photos_in = dir;  // the replay shows them
  if (!quiet) {
    options.progress = stdout;
    options.progress_is_terminal = ::isatty(1);
  }
  std::printf("robot-sim: %s in scenario %s%s\n",
              (program.empty() ? scenario.program : program).c_str(), scenario.name.c_str(),
              interactive ? (operator_script ? " (the operator script and you type for the program; "
                                               "Ctrl-C ends the run)"
                                             : " (you are the operator: type for the program; "
                                               "Ctrl-C ends the run)")
                          : "");
  std::fflush(stdout);
  try {
    sim::RunRecord run = sim::run_scenario(scenario, options);
    std::string summary = sim::write_report(run, scenario, dir, all_photos);
    sim::write_replay(run, scenario, dir, all_photos);
    sim::write_mcap(run, scenario, dir, all_photos);
    std::printf(
        "\n%s\nrecords: %s/ (path.csv, events.csv, stdout.txt, stderr.txt, summary.txt, "
        "summary.json, the pictures the program took)\n"
        "picture: %s/run.png and %s/run.svg\n"
        "replay: %s/run.html (open it in a browser) and %s/run.mcap (for an MCAP viewer)\n",
        summary.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "robot-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
