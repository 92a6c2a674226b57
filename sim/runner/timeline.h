// What the runner does to the program at its moments: the operator's script
// typed, the faults switched, the person's typing passed on. Each notes what
// it did for the events.
#pragma once

#include <string>
#include <vector>

#include "sim/runner/records.h"
#include "sim/scenario/scenario.h"

namespace sim {

class Sandbox;
class SimRobot;

// When something of the script is due: at a time, or once a text has
// appeared on the program's output (then `at` counts from there).
struct Trigger {
  ScenarioMoment when;
  size_t search_from = 0;
  double anchor = -1;    // seconds; -1 until the text has appeared
  size_t match_end = 0;  // where the text ended in the output

  // Returns true once due; `seen` is all the output so far.
  bool due(double t, const std::string& seen);
};

// The operator's script: each step typed once due, in order, each looking
// for its text past the previous step's.
class ScriptPlayer {
 public:
  explicit ScriptPlayer(const std::vector<OperatorStep>& script);
  // Returns what it typed now.
  std::string play(double t, const std::string& seen, Sandbox& box, std::vector<Note>& notes);
  bool done() const { return next_ >= steps_.size(); }

 private:
  const std::vector<OperatorStep>& script_;
  std::vector<Trigger> steps_;
  size_t next_ = 0;
};

// The faults' time line: each switched on once due and off at its end.
class FaultTimeline {
 public:
  explicit FaultTimeline(const std::vector<ScenarioFault>& faults);
  void apply(double t, const std::string& seen, SimRobot& robot, std::vector<Note>& notes);

 private:
  enum class Phase { Waiting, On, Over };
  struct State {
    ScenarioFault fault;
    Trigger begin;
    Phase phase = Phase::Waiting;
    size_t began_at = 0;  // output seen when it began
  };
  static bool over(const State& f, double t, const std::string& seen);
  static void switch_fault(const State& f, bool on, double t, SimRobot& robot,
                           std::vector<Note>& notes);
  std::vector<State> faults_;
};

// What is typed on our own standard input goes on to the program.
class StdinPassThrough {
 public:
  explicit StdinPassThrough(bool on);
  ~StdinPassThrough();
  StdinPassThrough(const StdinPassThrough&) = delete;
  StdinPassThrough& operator=(const StdinPassThrough&) = delete;
  // Returns what was passed on.
  std::string pass(double t, Sandbox& box, std::vector<Note>& notes);

 private:
  bool open_;
  bool on_;
};

}  // namespace sim
