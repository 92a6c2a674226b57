// The program's output as it comes: kept whole, marked with when each piece
// appeared, and shown as whole lines when asked, with a hint at each prompt
// the program waits on and each line typed for it.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "sim/report/report.h"
#include "sim/runner/hints.h"
#include "sim/runner/runner.h"
#include "sim/runner/terminal_lines.h"

namespace sim {

class Progress;
class Sandbox;

class OutputPump {
 public:
  OutputPump(const RunOptions& o, Progress& progress, RunRecord& rec);

  // Takes in what is new; a line left without its end is shown once it has
  // waited a moment (or at the end, `all`).
  void pump(Sandbox& box, double t, bool all = false);
  // Text typed for the program, by the person or by the operator script.
  void typed(const std::string& text, double t, bool by_script);
  // Under --interactive, says the hint for the person at the keyboard when
  // it changes; `next` takes the next line typed.
  void hint(Reader next);
  const std::string& seen() const { return seen_; }
  // When the program last told something (its output but the ball finder's
  // per-picture lines and the hidden ones) or was typed for, and its last
  // line that was not blank.
  double last_told() const { return last_told_; }
  const std::string& last_line() const { return last_line_; }

 private:
  void take(const std::string& line, double t);
  void say(const std::string& line);

  const RunOptions& o_;
  bool show_;
  Progress& progress_;
  RunRecord& rec_;
  std::vector<std::regex> hide_;
  std::string seen_;
  LineCutter lines_;
  std::string typing_;
  double last_told_ = 0;
  std::string last_line_;
  HintChooser hints_;
  const char* hint_said_ = nullptr;
};

}  // namespace sim
