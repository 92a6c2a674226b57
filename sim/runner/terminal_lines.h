// What robot-sim shows of a program's output on the terminal: whole lines,
// the ball finder's per-picture lines told apart from the rest, and a hint
// for each prompt the program waits on.
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace sim {

struct PromptHint {
  const char* prompt;  // a line of the program's output that begins with this
  const char* hint;    // what the person at the terminal does then
  // The program prints the prompt without a line end: it is shown as a line
  // of its own (the output that follows it goes on the next line).
  bool no_line_end;
};

// The prompts the project's programs wait on, each with what to do.
extern const std::vector<PromptHint> kPromptHints;

// The hint for a line of the program's output, or null.
const char* hint_for(const std::string& line);

// One of the ball finder's per-picture lines (its rate, its four counts, its
// verdict, the camera check's count).
bool is_vision_line(const std::string& line);

// A --hide pattern (ECMAScript); throws std::regex_error when malformed.
std::regex hide_pattern(const std::string& text);

// Cuts a program's output into lines as it comes. A line not ended yet is
// held until its end comes, or handed over as a line of its own once it
// has waited long enough (a prompt the program waits behind).
class LineCutter {
 public:
  // Takes in fresh output (`t` seconds) and returns the lines it completes.
  std::vector<std::string> add(const std::string& text, double t);
  // The held part once it has waited `hold` seconds.
  std::optional<std::string> overdue(double t, double hold);

 private:
  std::string pending_;
  double since_ = -1;
};

// `text` cut to `columns` terminal columns (wide characters take two), its
// control characters turned to spaces.
std::string fit_width(const std::string& text, size_t columns);

// Typed text as shown: a line end is "<Enter>", a control character ^X.
std::string shown_typing(const std::string& text);

}  // namespace sim
