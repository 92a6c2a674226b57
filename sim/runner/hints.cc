#include "sim/runner/hints.h"

#include "sim/clock/clock.h"
#include "sim/runner/terminal_lines.h"

namespace sim {

namespace {

constexpr unsigned kMain = static_cast<unsigned>(Reader::Main);
constexpr unsigned kOther = static_cast<unsigned>(Reader::Other);
constexpr unsigned kNobody = static_cast<unsigned>(Reader::Nobody);
constexpr unsigned kUnknown = static_cast<unsigned>(Reader::Unknown);

}  // namespace

// Extend here: a prompt as the program prints it, whose reading it is for,
// and what to do then. The programs with the compass thread (robot_mission
// and its variants, the compass bench) read two lines, in either order: the
// compass thread one to end the calibration, the main thread one before it
// goes on (robot_mission shows "waiting"); robot_mission shows "OK!!" once the
// compass gives a heading other than 0, and its main thread reads the line
// that starts the run.
const std::vector<PromptHint> kPromptHints = {
    {"キャリブレーションスタート", kOther, "press Enter to end the compass calibration", false},
    {"キャリブレーションスタート", kMain,
     "press Enter: the program's main thread reads this line (robot_mission then shows "
     "\"waiting\")",
     false},
    {"キャリブレーションスタート", kUnknown,
     "press Enter twice: one ends the compass calibration, the other goes to the program's main "
     "thread (robot_mission then shows \"waiting\"), in either order",
     false},
    {"waiting", kNobody | kUnknown,
     "wait for \"OK!!\": the program waits for a heading other than 0, which robot-sim gives "
     "when it puts the robot down (the scenario's start.heading)",
     true},
    {"OK!!", kMain | kUnknown, "press Enter to start the run", true},
};

Reader next_reader(const std::vector<ChannelReader>& readers, bool known) {
  if (!known) return Reader::Unknown;
  if (readers.empty()) return Reader::Nobody;
  return readers.front().tid == readers.front().pid ? Reader::Main : Reader::Other;
}

HintChooser::HintChooser() : shown_at_(kPromptHints.size(), 0) {}

void HintChooser::shown(const std::string& line) {
  bool prompt = false;
  for (size_t i = 0; i < kPromptHints.size(); ++i) {
    if (!line_begins_with(line, kPromptHints[i].prompt)) continue;
    if (!prompt) ++lines_;
    prompt = true;
    shown_at_[i] = lines_;
  }
}

const char* HintChooser::now(Reader next) const {
  const unsigned who = static_cast<unsigned>(next);
  const bool reading = next == Reader::Main || next == Reader::Other;
  const char* hint = nullptr;
  long latest = 0;
  for (size_t i = 0; i < kPromptHints.size(); ++i) {
    const long at = shown_at_[i];
    if (!(kPromptHints[i].readers & who) || at == 0 || at <= latest) continue;
    if (!reading && at != lines_) continue;
    hint = kPromptHints[i].hint;
    latest = at;
  }
  return hint;
}

}  // namespace sim
