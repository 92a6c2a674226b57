#include "tests/programs/terminal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sim/sandbox/emulator.h"

namespace fs = std::filesystem;

namespace {

std::string find_tmux() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/tmux";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("terminal: tmux not found (scripts/install-deps installs it)");
}

// Runs a command with arguments (no shell) and returns its standard output.
std::string run(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("terminal: pipe");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

Terminal::Terminal(sim::Sandbox& box, int cols, int lines) : box_(box), cols_(cols), lines_(lines) {
  char tmpl[] = "/tmp/terminal.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("terminal: mkdtemp");
  dir_ = tmpl;
  socket_ = dir_ + "/socket";
  config_ = dir_ + "/tmux.conf";
  // No status line, so the pane is the whole terminal.
  std::ofstream(config_) << "set -g status off\n"
                            "set -g default-terminal screen\n"
                            "set -g history-limit 0\n";
}

Terminal::~Terminal() {
  if (started_) tmux({"kill-server"});
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string Terminal::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{find_tmux(), "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

bool Terminal::start(const std::string& program) {
  std::string path = sim::program_from_build(sim::Sandbox::bin_dir() + "/" + program);
  std::string command_line;
  for (const auto& word : sim::exec_argv(path)) command_line += quote(word) + " ";
  // The shell stays behind the program to keep the terminal's settings as
  // the program left them; it lets an interrupt typed for the program pass
  // (the program itself gets the default disposition again).
  // Its settings and the status are kept in the working directory; the shell
  // then waits for a line, so the terminal can still be looked at.
  std::string command = "trap : INT; " + command_line +
                        "; s=$?; stty -a > .terminal-after; echo $s > .terminal-status;"
                        " read x; exit $s";
  // The tmux server starts inside the sandbox, so the pane sees its /dev,
  // PATH and working directory.
  box_.start(find_tmux(),
             {"-S", socket_, "-f", config_, "new-session", "-d", "-x", std::to_string(cols_), "-y",
              std::to_string(lines_), "-c", box_.workdir(), command});
  started_ = true;
  sim::RunResult r = box_.wait();
  if (r.status == 0) return true;
  if (geteuid() != 0) return false;
  throw std::runtime_error("terminal: tmux did not start: " + r.err);
}

void Terminal::type(const std::string& text) {
  tmux({"send-keys", "-l", text});
}

void Terminal::press(const std::string& key) {
  tmux({"send-keys", key});
}

void Terminal::answer(const std::string& text) {
  type(text);
  press("Enter");
}

std::string Terminal::screen() const {
  return tmux({"capture-pane", "-p"});
}

std::string Terminal::screen_with_attributes() const {
  return tmux({"capture-pane", "-p", "-e"});
}

std::vector<std::string> Terminal::lines() const {
  std::vector<std::string> out;
  std::stringstream ss(screen());
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

bool Terminal::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (screen().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Terminal::wait_for_prompt(const std::string& prompt, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto all = lines();
    while (!all.empty() && all.back().empty()) all.pop_back();
    if (!all.empty() && all.back() == prompt) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int Terminal::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string status = box_.read_file(".terminal-status");
    if (!status.empty() && status.back() == '\n') {
      // The shell behind the program waits for a line so that the terminal
      // is still alive to be looked at.
      cursor_after_exit_ = cursor_visible();
      press("Enter");
      return std::atoi(status.c_str());
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Terminal::cursor_visible() const {
  return tmux({"display-message", "-p", "#{cursor_flag}"}) == "1\n";
}

std::string Terminal::settings_after_exit() const {
  return box_.read_file(".terminal-after");
}
