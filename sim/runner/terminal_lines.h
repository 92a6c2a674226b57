// What robot-sim shows of a program's output on the terminal: whole lines
// (a prompt of the hints' table on a line of its own), the ball finder's
// per-picture lines told apart from the rest.
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace sim {

bool line_begins_with(const std::string& line, const char* prefix);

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
