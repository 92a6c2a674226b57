/*
 * Draws the run's status line and judges whether the program stands waiting for input. On a
 * terminal the line is redrawn in place, and clear wipes it before other text is printed;
 * elsewhere show prints plain lines, further apart. A text from seems_to_wait, given to show,
 * takes the place of the pose on a terminal and is an extra line elsewhere.
 */
#include "sim/runner/progress.h"

#include <sys/ioctl.h>

#include "sim/report/photo_names.h"
#include "sim/rig/robot.h"
#include "sim/runner/program_output.h"
#include "sim/runner/terminal_lines.h"
#include "sim/runner/wheel_watch.h"

namespace sim {

namespace {

constexpr double kProgressTerminalS = 0.2;
constexpr double kProgressPlainS = 10;
// Quiet this long before the robot drives: the program waits for input.
// Above robot_mission's 3 s looks at the heading after "waiting".
constexpr double kInputWaitS = 4;
constexpr const char* kWaiting = "program seems to wait for input; its last line: ";

// Columns of the terminal the progress goes to (80 when it cannot tell).
size_t terminal_columns(std::FILE* f) {
  struct winsize ws {};
  // A stream that is no terminal, or one that reports 0 columns, gets the 80 below.
  if (::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

void Progress::show(double t, SimRobot& robot, const std::optional<std::string>& waiting) {
  if (!o_.progress) return;
  if (!o_.progress_is_terminal) {
    if (waiting && !told_waiting_) {
      std::fprintf(o_.progress, "robot-sim: t %.1f s: %s%s\n", t, kWaiting, waiting->c_str());
      std::fflush(o_.progress);
    }
    // Told once for each wait: it falls back to false when the wait ends, so the next one is told
    // again.
    told_waiting_ = waiting.has_value();
  }
  if (waiting && o_.progress_is_terminal) {
    // Drawn again only when it changes: what the person types stays in view.
    std::string text = fit_width(kWaiting + *waiting, terminal_columns(o_.progress) - 1);
    if (shown_ && text == drawn_) return;
    std::fprintf(o_.progress, "\r\033[K%s", text.c_str());
    std::fflush(o_.progress);
    shown_ = true;
    drawn_ = text;
    return;
  }
  // Forgets the waiting text, so that the same text is drawn again after a pose line has replaced
  // it.
  drawn_.clear();
  if (resting_ && o_.progress_is_terminal) return;
  double every = o_.progress_is_terminal ? kProgressTerminalS : kProgressPlainS;
  // A negative last_ lets a line through at once. In plain output, a line at 3 s holds back the
  // next until 13 s.
  if (last_ >= 0 && t - last_ < every) return;
  last_ = t;
  char line[200];
  int contacts = 0, photos = 0, treasures = 0;
  // Counts presses only, not the records of a release.
  for (const auto& c : robot.contacts()) contacts += c.pressed;
  for (const auto& p : robot.photos()) {
    ++photos;
    treasures += treasure_number(p.name).has_value();
  }
  Pose p = robot.world().pose();
  std::snprintf(line, sizeof line,
                "t %6.1f s  x %6.0f  y %6.0f  heading %5.1f  contacts %d  photos %d (treasure %d)",
                t, p.x, p.y, p.heading, contacts, photos, treasures);
  if (o_.progress_is_terminal) {
    std::fprintf(o_.progress, "\r\033[K%s", line);
    shown_ = true;
  } else {
    std::fprintf(o_.progress, "%s\n", line);
  }
  std::fflush(o_.progress);
}

void Progress::clear() {
  if (!shown_) return;
  std::fprintf(o_.progress, "\r\033[K");
  std::fflush(o_.progress);
  shown_ = false;
}

void Progress::done() {
  // Unlike clear, leaves the last status readable and moves below it.
  if (shown_) std::fprintf(o_.progress, "\n");
  shown_ = false;
}

std::optional<std::string> seems_to_wait(double t, const WheelWatch& wheels,
                                         const OutputPump& output, Reader next) {
  // An unknown reader does not rule out a wait, but nobody reading does. Last told at 12 s, a
  // robot that has not moved counts as waiting from 16 s.
  if (wheels.moved() || next == Reader::Nobody || t - output.last_told() < kInputWaitS)
    return std::nullopt;
  return output.last_line().empty() ? "(none)" : output.last_line();
}

}  // namespace sim
