/*
 * Cuts the program's output into lines and decides for each whether it is shown, kept as the last
 * line told and used for hints. pump asks only for what lies beyond seen_, marks its time in the
 * run's record and sends the lines through take. typed and hint add robot-sim's own lines, and all
 * printing goes through say, which first wipes the progress line.
 */
#include "sim/runner/program_output.h"

#include <algorithm>
#include <cstdio>

#include "sim/runner/progress.h"
#include "sim/sandbox/sandbox.h"

namespace sim {

namespace {

// A line the program leaves without its end is shown after this long.
constexpr double kHoldPartialS = 0.3;

}  // namespace

OutputPump::OutputPump(const RunOptions& o, Progress& progress, RunRecord& rec)
    : o_(o), show_(o.echo || o.interactive), progress_(progress), rec_(rec) {
  for (const auto& h : o.hide) hide_.push_back(hide_pattern(h));
}

void OutputPump::pump(Sandbox& box, double t, bool all) {
  std::string fresh = box.combined_output(seen_.size());
  if (!fresh.empty()) {
    seen_ += fresh;
    rec_.output_marks.push_back({seen_.size(), t});
    for (const auto& line : lines_.add(fresh, t)) take(line, t);
  }
  if (auto part = lines_.overdue(t, all ? 0 : kHoldPartialS)) take(*part, t);
}

void OutputPump::typed(const std::string& text, double t, bool by_script) {
  last_told_ = t;
  progress_.wake();
  if (!show_) return;
  if (by_script) {
    say("robot-sim: the operator script typed " + shown_typing(text));
    return;
  }
  typing_ += text;
  // Echoed by whole lines: "go" waits in typing_ until its line end comes.
  for (size_t end; (end = typing_.find('\n')) != std::string::npos; typing_.erase(0, end + 1))
    say("robot-sim: you typed " + shown_typing(typing_.substr(0, end + 1)));
}

void OutputPump::take(const std::string& line, double t) {
  bool vision = is_vision_line(line);
  bool hidden = std::any_of(hide_.begin(), hide_.end(),
                            [&](const std::regex& r) { return std::regex_search(line, r); });
  if (!vision && !hidden) {
    last_told_ = t;
    if (line.find_first_not_of(" \t\r") != std::string::npos) last_line_ = line;
  }
  if (show_ && !hidden && !(vision && o_.quiet_vision)) say(line);
  // Vision and hidden lines neither change the hint nor wake the progress line, even when shown.
  if (vision || hidden) return;
  hints_.shown(line);
  progress_.wake();
}

void OutputPump::hint(Reader next) {
  if (!o_.interactive) return;
  const char* hint = hints_.now(next);
  // Compares pointers, which is enough because the hints are fixed strings in kPromptHints. A null
  // is remembered too, so a hint that returns is said again.
  if (hint == hint_said_) return;
  hint_said_ = hint;
  if (!hint) return;
  say(std::string("robot-sim: ") + hint);
  progress_.rest();
}

void OutputPump::say(const std::string& line) {
  progress_.clear();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace sim
