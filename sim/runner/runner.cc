#include "sim/runner/runner.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "sim/clock/clock.h"
#include "sim/rig/robot.h"
#include "sim/runner/find_program.h"
#include "sim/runner/pace.h"
#include "sim/runner/program_output.h"
#include "sim/runner/progress.h"
#include "sim/runner/records.h"
#include "sim/runner/stop_rules.h"
#include "sim/runner/timeline.h"
#include "sim/runner/wheel_watch.h"
#include "sim/sandbox/sandbox.h"

namespace sim {

namespace {

using namespace std::chrono_literals;

constexpr auto kLoop = 20ms;

// The program's end: asked to stop unless it ended by itself, its output
// and exit status taken in.
// `at_end`: on the simulated clock, how much of each stream had come by the
// run's last instant; what a program stopped then prints as it goes is its
// machine's, not the run's, and is left out.
void finish(Sandbox& box, const RunClock& clock, const std::string& seen,
            std::optional<std::pair<size_t, size_t>> at_end, RunRecord& rec) {
  bool ended_by_itself = !box.running();
  if (!ended_by_itself) box.signal(SIGTERM);
  RunResult result = box.wait(3s);
  rec.duration = clock.now();
  rec.out = result.out;
  rec.err = result.err;
  rec.output = box.combined_output();
  if (at_end && !ended_by_itself) {
    rec.out.resize(std::min(rec.out.size(), at_end->first));
    rec.err.resize(std::min(rec.err.size(), at_end->second));
    rec.output.resize(std::min(rec.output.size(), seen.size()));
  }
  if (rec.output.size() > seen.size())
    rec.output_marks.push_back({rec.output.size(), rec.duration});
  if (ended_by_itself) {
    rec.status = result.status;
    rec.stop_reason += result.signaled ? " (killed by a signal)" : "";
  }
}

}  // namespace

SimRobotConfig robot_config(const Scenario& s, const Program& program) {
  SimRobotConfig cfg;
  cfg.course_csv = s.course_csv;
  cfg.start = s.start;
  cfg.ball = s.ball;
  cfg.target_colour = s.target_colour;
  cfg.wiring = s.wheels ? *s.wheels : program.wiring;
  cfg.reply_latency_us = static_cast<int64_t>(std::llround(s.latency_ms * 1000));
  cfg.wheel_slip = s.wheel_slip;
  cfg.seed = s.seed;
  cfg.compass.noise_deg = s.compass_noise_deg;
  cfg.compass.seed = s.seed;
  return cfg;
}

Program resolve_program(const Scenario& scenario, const std::string& instead) {
  return find_program(instead.empty() ? scenario.program : instead);
}

RunRecord run_scenario(const Scenario& scenario, const RunOptions& options) {
  Clock& sim_clock = Clock::get();
  if (options.simulated_clock) {
    Clock::simulate();
    sim_clock.begin_run();
  } else if (sim_clock.simulated()) {
    throw std::runtime_error(
        "this process's clock is simulated: a run on the real clock needs a process of its own "
        "(robot-sim --clock real)");
  }
  RunRecord rec;
  rec.clock = sim_clock.simulated() ? "sim" : "real";
  rec.scenario = scenario.name;
  // Looked up before any device is made.
  const Program program = options.program ? *options.program : resolve_program(scenario);
  rec.program = program.name;

  SimRobot robot(robot_config(scenario, program));
  Sandbox box;
  robot.attach(box);
  box.keep_input_open();
  rec.walls = robot.world().course().walls();

  const std::vector<OperatorStep> no_script;
  ScriptPlayer script(options.play_script ? scenario.operator_script : no_script);
  FaultTimeline faults(scenario.faults);
  StopRules stop(scenario, options);
  Progress progress(options);
  OutputPump output(options, progress, rec);
  WheelWatch wheels;
  std::vector<Note> notes;

  const RunClock clock;
  const CpuMark cpu0 = cpu_now();
  box.start(program.path);
  sim_clock.set_pace(options.pace);
  sim_clock.start();
  // On the simulated clock the loop runs at its instants, while the
  // program waits; its first is the start.
  sim_clock.sleep_until(clock.now_us());
  ProcessorWait waits;
  {
    StdinPassThrough typing(options.interactive);
    for (;;) {
      double t = clock.now();
      waits.sample(t);  // every loop: a pause is judged by the samples around it
      output.pump(box, t);
      std::string played = script.play(t, output.seen(), box, notes);
      if (!played.empty()) output.typed(played, t, true);
      faults.apply(t, output.seen(), robot, notes);
      std::string typed = typing.pass(t, box, notes);
      if (!typed.empty()) output.typed(typed, t, false);
      wheels.update(t, robot);
      const Reader next = next_reader(box.input_readers(), sim_clock.simulated());
      output.hint(next);
      progress.show(t, robot, seems_to_wait(t, wheels, output, next));
      if (auto why = stop.check(t, wheels, box, script.done())) {
        rec.stop_reason = *why;
        output.pump(box, clock.now(), true);
        break;
      }
      sim_clock.sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(kLoop).count());
    }
    progress.done();
  }
  // The program is let go (every wait in it returns at once) to be stopped.
  std::optional<std::pair<size_t, size_t>> at_end;
  if (sim_clock.simulated()) at_end = box.output_sizes();
  sim_clock.stop();
  rec.stuck = sim_clock.stuck();
  finish(box, clock, output.seen(), at_end, rec);
  rec.cpu = cpu_between(cpu0, cpu_now());
  waits.sample(clock.now());
  collect(robot, box, clock, notes, waits, rec);
  if (!options.keep_photos_in.empty()) keep_photos(robot, box, options.keep_photos_in);
  return rec;
}

}  // namespace sim
