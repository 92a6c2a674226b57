/*
 * Plays the operator's steps, the faults and live typing into a run, each polled once per loop
 * with the current time and the output seen so far. Trigger decides when a step or fault is due,
 * and what happens is recorded as a Note. Typed text is also returned, so the caller can show it.
 */
#include "sim/runner/timeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sim/rig/robot.h"
#include "sim/sandbox/sandbox.h"

namespace sim {

bool Trigger::due(double t, const std::string& seen) {
  // The anchor is set once and then kept. With `after` first seen at t = 5 and `at` 2, the trigger
  // is due from 7; with no `after`, `at` counts from the start of the run.
  if (anchor < 0) {
    if (when.after.empty()) {
      anchor = 0;
      match_end = search_from;
    } else {
      size_t at = seen.find(when.after, search_from);
      if (at == std::string::npos) return false;
      anchor = t;
      match_end = at + when.after.size();
    }
  }
  return t >= anchor + when.at;
}

ScriptPlayer::ScriptPlayer(const std::vector<OperatorStep>& script) : script_(script) {
  for (const auto& s : script) steps_.push_back({s.when});
}

std::string ScriptPlayer::play(double t, const std::string& seen, Sandbox& box,
                               std::vector<Note>& notes) {
  std::string typed;
  while (next_ < steps_.size()) {
    Trigger& tr = steps_[next_];
    // Steps play strictly in order: one that is not due holds back those behind it, even if their
    // own time has come.
    if (!tr.due(t, seen)) break;
    const std::string& text = script_[next_].text;
    box.write_input(text);
    notes.push_back({.t = t, .kind = EventKind::Input, .typed = text});
    typed += text;
    ++next_;
    // The next step searches from behind this match, so two steps waiting for the same prompt need
    // it printed twice.
    if (next_ < steps_.size()) steps_[next_].search_from = tr.match_end;
  }
  return typed;
}

FaultTimeline::FaultTimeline(const std::vector<ScenarioFault>& faults) {
  for (const auto& f : faults) faults_.push_back({f, {f.from}});
}

void FaultTimeline::apply(double t, const std::string& seen, SimRobot& robot,
                          std::vector<Note>& notes) {
  for (auto& f : faults_) {
    if (f.phase == Phase::Waiting && f.begin.due(t, seen)) {
      switch_fault(f, true, t, robot, notes);
      f.phase = Phase::On;
      // `until` is searched for only from here on, so the same text printed before the fault began
      // does not end it.
      f.began_at = seen.size();
    } else if (f.phase == Phase::On && over(f, t, seen)) {
      switch_fault(f, false, t, robot, notes);
      f.phase = Phase::Over;
    }
  }
}

bool FaultTimeline::over(const State& f, double t, const std::string& seen) {
  // `to` counts from the trigger's anchor, not from the switching on: anchor 5, `at` 2 and `to` 6
  // give a fault from 7 to 11. With neither `to` nor `until` it stays on.
  return (f.fault.to > 0 && t >= f.begin.anchor + f.fault.to) ||
         (!f.fault.until.empty() && seen.find(f.fault.until, f.began_at) != std::string::npos);
}

void FaultTimeline::switch_fault(const State& f, bool on, double t, SimRobot& robot,
                                 std::vector<Note>& notes) {
  robot.set_fault(f.fault.device, f.fault.kind, on);
  notes.push_back({.t = t,
                   .kind = EventKind::Fault,
                   .device = f.fault.device,
                   .fault = f.fault.kind,
                   .begin = on});
}

StdinPassThrough::StdinPassThrough(bool on) : open_(on), on_(on) {
  // Reads must return at once, or the run's loop would stand still until something is typed.
  if (on_) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
}

StdinPassThrough::~StdinPassThrough() {
  if (on_) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) & ~O_NONBLOCK);
}

std::string StdinPassThrough::pass(double t, Sandbox& box, std::vector<Note>& notes) {
  if (!open_) return {};
  char buf[512];
  ssize_t n = ::read(0, buf, sizeof buf);
  if (n > 0) {
    std::string text(buf, static_cast<size_t>(n));
    box.write_input(text);
    notes.push_back({.t = t, .kind = EventKind::Input, .typed = text});
    return text;
  }
  // EAGAIN only means nothing is typed yet; end of input or another error ends the reading for
  // good.
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) open_ = false;
  return {};
}

}  // namespace sim
