// robot-sim: runs a program of the project in a scenario on the simulated
// robot and writes the run's records, summary and picture.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/report/mcap.h"
#include "sim/report/replay.h"
#include "sim/report/report.h"
#include "sim/runner/find_program.h"
#include "sim/runner/runner.h"
#include "sim/runner/start_warnings.h"
#include "sim/runner/stop_signals.h"
#include "sim/runner/terminal_lines.h"
#include "sim/scenario/scenario.h"

namespace {

// Printed whole for --help. parse_args does not read it, so a new row in kValueOptions or
// kFlagOptions needs its text added here by hand.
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
    "course or outside its walls. A start heading that robot_mission would wait at\n"
    "for ever (0 without compass noise) is warned of, and so is each line of the\n"
    "course file that is skipped or read only in part (naming the file and line).\n"
    "\n"
    "options:\n"
    "  --program NAME   run NAME (a program under build/bin or build/test-bin, or a\n"
    "                   path with a '/') instead of the scenario's program\n"
    "  --out DIR        where the run's folder goes (default: sim-out)\n"
    "  --set KEY=VALUE  the scenario's key KEY (dotted, as the errors name it:\n"
    "                   start.x, noise.seed) takes VALUE for this run, read as the\n"
    "                   key wants it (a number, a string as it is, an array or a\n"
    "                   table in TOML); may be given more than once; an unknown key\n"
    "                   or a bad value is refused\n"
    "  --interactive    you are the operator: what you type goes to the program's\n"
    "                   standard input and is echoed (\"robot-sim: you typed ...\"),\n"
    "                   the scenario's operator script is not typed; shows the\n"
    "                   program's output and a hint whenever what to do changes\n"
    "                   (\"robot-sim: press Enter to ...\"), from its prompts and which\n"
    "                   of its threads reads the next line\n"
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
    "The scenario file's keys, and a file that builds on another (base), are\n"
    "described in sim/scenarios/README.md.\n";

// A bad command line: what is wrong, said with the pointer to --help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// robot-sim's command line.
struct Args {
  // When set, the reading stopped early and scenario_path may be empty, so main tests this before
  // it loads anything.
  bool help = false;
  std::string scenario_path;
  std::string out_dir = "sim-out";
  std::string program;  // "" : the scenario's
  // operator_script matters only together with interactive: without a person typing, the script is
  // played anyway (run_options).
  bool interactive = false, operator_script = false, echo = false, quiet = false;
  bool quiet_vision = false, all_photos = false;
  std::vector<std::string> hide;
  std::vector<std::string> sets;  // KEY=VALUE, checked with the scenario
  double time_limit = -1;  // -1: the scenario's
  // 0 means not given, which no typed value can be, since positive refuses 0.
  double pace = 0;
  bool real_clock = false;
};

// `text` as a number above 0 and at most 1e6, or `why` said.
double positive(const std::string& text, const char* why) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Refuses text without a number (end has not moved), text with something after it ("5s" leaves
  // end at the s) and values out of range. Written as !(v > 0), the test also catches NaN, which
  // compares false with everything; infinity fails the upper limit.
  if (end == text.c_str() || *end != '\0' || !(v > 0) || v > 1e6) throw UsageError(why);
  return v;
}

void set_hide(Args& a, const std::string& v) {
  try {
    // Compiled here only to find a bad pattern while the command line is read, so that it ends as
    // a usage error with status 2. The result is dropped: Args keeps the text, and OutputPump
    // compiles it again with the same function.
    sim::hide_pattern(v);
  } catch (const std::regex_error& e) {
    throw UsageError("--hide: not a pattern: " + v + " (" + e.what() + ")");
  }
  a.hide.push_back(v);
}

void set_clock(Args& a, const std::string& v) {
  if (v != "sim" && v != "real") throw UsageError("--clock needs sim or real");
  a.real_clock = v == "real";
}

// An option with a value: `set` takes it and throws UsageError when it is
// bad; `missing` is said when no value follows (null: "NAME needs a value").
struct ValueOption {
  const char* name;
  // A plain function pointer, so the lambdas in the table convert to it only as long as they
  // capture nothing.
  void (*set)(Args&, const std::string&);
  const char* missing;
};

// A --set or --hide given again adds to its list; the other options overwrite, so the last value
// given counts. The order of the rows does not matter, because names are compared whole.
const ValueOption kValueOptions[] = {
    {"--program", [](Args& a, const std::string& v) { a.program = v; }, nullptr},
    {"--out", [](Args& a, const std::string& v) { a.out_dir = v; }, nullptr},
    {"--set", [](Args& a, const std::string& v) { a.sets.push_back(v); }, nullptr},
    {"--hide", set_hide, nullptr},
    {"--time-limit",
     [](Args& a, const std::string& v) {
       // Holding the value above 0 keeps it apart from the -1 that stands for the scenario's own
       // limit.
       a.time_limit = positive(v, "--time-limit needs a number of seconds above 0");
     },
     nullptr},
    {"--clock", set_clock, "--clock needs sim or real"},
    {"--pace",
     [](Args& a, const std::string& v) { a.pace = positive(v, "--pace needs a factor above 0"); },
     "--pace needs a factor above 0"},
};

// A row ties an option's name to the bool in Args that it switches on. No option switches one off,
// so giving a flag twice is the same as giving it once.
struct FlagOption {
  const char* name;
  bool Args::*field;
};

const FlagOption kFlagOptions[] = {
    {"--interactive", &Args::interactive},
    {"--operator-script", &Args::operator_script},
    {"--echo", &Args::echo},
    {"--quiet", &Args::quiet},
    {"--quiet-vision", &Args::quiet_vision},
    {"--all-photos", &Args::all_photos},
};

// The command line read in order: the first mistake is the one said; -h
// ends the reading.
Args parse_args(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      // Returns before the checks after the loop, so --help works without a scenario. Only what
      // stands before it can still fail: "--bogus -h" is an error, "-h --bogus" prints the help.
      args.help = true;
      return args;
    }
    // Whole names only: "--quiet" does not catch "--quiet-vision", and "--out=dir" matches no row
    // and ends as an unknown option.
    auto valued = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                               [&](const ValueOption& o) { return a == o.name; });
    auto flag = std::find_if(std::begin(kFlagOptions), std::end(kFlagOptions),
                             [&](const FlagOption& o) { return a == o.name; });
    if (valued != std::end(kValueOptions)) {
      // Whatever comes next is the value, even if it looks like an option: "--out --echo" names a
      // folder "--echo". The ++i below also steps over the value, so that the loop does not read
      // it again as a scenario or an option.
      if (i + 1 >= argc) throw UsageError(valued->missing ? valued->missing : a + " needs a value");
      valued->set(args, argv[++i]);
    } else if (flag != std::end(kFlagOptions)) {
      args.*(flag->field) = true;
    } else if (!a.empty() && a[0] == '-') {
      // A lone "-" ends here too; it does not stand for standard input.
      throw UsageError("unknown option " + a);
    } else if (args.scenario_path.empty()) {
      args.scenario_path = a;
    } else {
      throw UsageError("one scenario at a time (" + a + ")");
    }
  }
  if (args.scenario_path.empty()) throw UsageError("no scenario given");
  // Tested after the loop, so the two options are refused together in whichever order they were
  // given.
  if (args.real_clock && args.pace > 0)
    throw UsageError("--pace paces the simulated clock (not --clock real)");
  return args;
}

sim::RunOptions run_options(const Args& args, const sim::Program& program,
                            const std::string& dir, const std::atomic<bool>& stop) {
  sim::RunOptions options;
  options.program = program;
  options.interactive = args.interactive;
  // The script is left out in one case only: --interactive without --operator-script, where the
  // person types in its place.
  options.play_script = !args.interactive || args.operator_script;
  options.echo = args.echo;
  options.quiet_vision = args.quiet_vision;
  options.hide = args.hide;
  // Only the address is kept, so the flag must live until the run is over; in main it comes from
  // the StopSignals made first.
  options.interrupt = &stop;
  options.simulated_clock = !args.real_clock;
  // A person typing gets real time unless a pace was asked for: --interactive alone gives 1, with
  // --pace 5 it gives 5. Without either, 0 is passed on, meaning no pace was set.
  options.pace = args.interactive && args.pace == 0 ? 1.0 : args.pace;
  options.keep_photos_in = dir;  // the replay shows them
  if (!args.quiet) {
    // Under --quiet no stream is set here; Progress::show draws nothing when it has none.
    options.progress = stdout;
    // Asks about descriptor 1 because the stream is stdout. Sent to a file or a pipe, the progress
    // comes as plain lines and not as one line redrawn in place.
    options.progress_is_terminal = ::isatty(1);
  }
  return options;
}

// The run's first line: what runs where, and who types.
void say_start(const Args& args, const sim::Program& program, const sim::Scenario& scenario) {
  std::printf("robot-sim: %s in scenario %s%s\n", program.name.c_str(), scenario.name.c_str(),
              !args.interactive      ? ""
              : args.operator_script ? " (the operator script and you type for the program; "
                                       "Ctrl-C ends the run)"
                                     : " (you are the operator: type for the program; "
                                       "Ctrl-C ends the run)");
  // Into a pipe or a file, stdout is held back in a buffer; without the flush this line could
  // appear long after the run has started, and behind messages on stderr.
  std::fflush(stdout);
}

// The run made and its records written; 1 when either fails.
int run_and_record(const sim::Scenario& scenario, const sim::RunOptions& options,
                   const std::string& dir, bool all_photos) {
  try {
    // The writers below all work from this one record, so nothing is written by them if the run
    // itself throws.
    sim::RunRecord run = sim::run_scenario(scenario, options);
    std::string summary = sim::write_report(run, scenario, dir, all_photos);
    sim::write_replay(run, scenario, dir, all_photos);
    sim::write_mcap(run, scenario, dir, all_photos);
    // Reached only when all three writers have succeeded, so the files named here are not
    // announced after a failure. The summary fills the first %s and dir the five after it; a
    // further path in the text needs a further argument.
    std::printf(
        "\n%s\nrecords: %s/ (path.csv, events.csv, stdout.txt, stderr.txt, summary.txt, "
        "summary.json, the pictures the program took)\n"
        "picture: %s/run.png and %s/run.svg\n"
        "replay: %s/run.html (open it in a browser) and %s/run.mcap (for an MCAP viewer)\n",
        summary.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str());
  } catch (const std::exception& e) {
    // Failing to make the run and failing to write it both end here with status 1. Files that an
    // earlier writer finished stay in the folder: if write_mcap throws, the report and the replay
    // are already there.
    std::fprintf(stderr, "robot-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

// Goes from the cheapest check to the run itself: command line, scenario, program, warnings, then
// the run. A mistake in the first three returns 2 before run_scenario is called.
int main(int argc, char** argv) {
  // Before any thread is made: they all leave the stop signals to it.
  sim::StopSignals signals;
  Args args;
  try {
    args = parse_args(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "robot-sim: %s\n(robot-sim --help tells how to use it)\n", e.what());
    return 2;
  }
  if (args.help) {
    // Help that was asked for goes to stdout with status 0, while the complaints go to stderr.
    std::fputs(kUsage, stdout);
    return 0;
  }
  sim::Scenario scenario;
  sim::Program program;
  try {
    // The scenario must be loaded first, since it names the program that runs when --program is
    // not given.
    scenario = sim::load_scenario(args.scenario_path, args.sets);
    program = sim::resolve_program(scenario, args.program);
  } catch (const sim::ScenarioError& e) {
    std::fprintf(stderr, "robot-sim: %s\n", e.what());
    return 2;
  } catch (const sim::ProgramError& e) {
    std::fprintf(stderr, "robot-sim: %s\n", e.what());
    return 2;
  }
  // Set after loading, so --time-limit wins over the scenario file and over any --set.
  if (args.time_limit > 0) scenario.time_limit = args.time_limit;
  // Warnings do not stop the run or change its status. They go to stderr, which keeps them out of
  // a redirected stdout.
  for (const std::string& warning : scenario.warnings)
    std::fprintf(stderr, "robot-sim: warning: %s\n", warning.c_str());
  for (const std::string& warning : sim::start_warnings(scenario, program))
    std::fprintf(stderr, "robot-sim: warning: %s\n", warning.c_str());

  // The folder is named after the scenario: with the default --out, one named "oval" goes to
  // sim-out/oval. A second run of the same scenario gets the same folder.
  const std::string dir = (std::filesystem::path(args.out_dir) / scenario.name).string();
  const sim::RunOptions options = run_options(args, program, dir, signals.stop());
  say_start(args, program, scenario);
  return run_and_record(scenario, options, dir, args.all_photos);
}
