// A real terminal of a set size for a program run in the sandbox: tmux runs
// the program in a pane of its own inside the sandbox's /dev, keys are typed
// into the pane and the screen is read back, as an operator would.
//
//   sim::Sandbox box;
//   box.attach(...);
//   Terminal term(box, 80, 24);
//   term.start("i2c_board_console");
//   ASSERT_TRUE(term.wait_for("[ Press any key to start ]"));
//   term.type("x");
//   int status = term.wait_exit();
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/sandbox/sandbox.h"

class Terminal {
 public:
  // The sandbox must outlive the terminal.
  Terminal(sim::Sandbox& box, int cols, int lines);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Starts the program (a name under the build's bin directory) on the
  // terminal, in the sandbox's working directory and /dev. False when no
  // terminal can be made in the sandbox (an ordinary user's sandbox).
  bool start(const std::string& program);

  // Types text as it is; presses a key by its tmux name ("Enter", "C-c").
  void type(const std::string& text);
  void press(const std::string& key);
  // Types the text, then Enter.
  void answer(const std::string& text);

  // The screen, one string per line, trailing blanks cut.
  std::vector<std::string> lines() const;
  std::string screen() const;
  // The screen with its attributes as escape sequences.
  std::string screen_with_attributes() const;
  // Waits until the lowest text on the screen is `prompt` (trailing blanks
  // cut): the program waits there for an answer.
  bool wait_for_prompt(const std::string& prompt,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until `text` is on the screen.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Waits for the program's end and returns its exit status (-1 on time-out).
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Whether the terminal shows its cursor, now and right after the program
  // ended.
  bool cursor_visible() const;
  bool cursor_visible_after_exit() const { return cursor_after_exit_; }
  // The terminal's settings (stty -a) right after the program ended.
  std::string settings_after_exit() const;

 private:
  std::string tmux(const std::vector<std::string>& args) const;

  sim::Sandbox& box_;
  int cols_, lines_;
  std::string dir_, socket_, config_;
  bool started_ = false;
  bool cursor_after_exit_ = false;
};
