// The operator's hints under --interactive: what a person at the keyboard
// does next, from the prompts the program has shown and which of its
// threads takes the next line typed.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct ChannelReader;

// Who takes the next line typed for the program.
enum class Reader : unsigned {
  Main = 1,     // the main thread of its process
  Other = 2,    // another of its threads
  Nobody = 4,   // no thread reads standard input now
  Unknown = 8,  // the real clock: not known
};

// Of the threads waiting to read (Sandbox::input_readers()), the one that
// takes the next line; `known` false on the real clock.
Reader next_reader(const std::vector<ChannelReader>& readers, bool known);

struct PromptHint {
  const char* prompt;  // a line of the program's output that begins with this
  unsigned readers;    // Reader values, or'ed: whose reading the hint is for
  const char* hint;    // what the person at the terminal does then
  // The program prints the prompt without a line end: it is shown as a line
  // of its own (the output that follows it goes on the next line).
  bool no_line_end;
};

// The prompts the project's programs wait on, each with what to do.
extern const std::vector<PromptHint> kPromptHints;

// The hint in force: for a reading thread, that of the prompt shown last
// among those its reading is for; when nobody reads or it is not known who,
// that of the last prompt shown, if it has one for them.
class HintChooser {
 public:
  HintChooser();
  // A line of the program's output, as shown.
  void shown(const std::string& line);
  // The hint now, or null.
  const char* now(Reader next) const;

 private:
  std::vector<long> shown_at_;  // per row of kPromptHints: when last shown, 0 never
  long lines_ = 0;              // prompt lines shown so far
};

}  // namespace sim
