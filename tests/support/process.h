// A program started as a user starts one: its arguments as given (no shell),
// nothing on its standard input, its output into files; and how it ended, as
// a shell reports it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace test_support {

struct Launch {
  std::vector<std::string> args;  // args[0]: the program's path
  std::string out;                // the file its standard output goes to
  std::string err;                // the file for standard error; empty: with standard output
  std::vector<std::pair<std::string, std::string>> env;  // set over the test's own
};

// Starts the program; returns its process id. Everything the child needs is
// made before the fork: the test may have threads, so the child only opens,
// duplicates and executes. A child that cannot set up its files ends with 126,
// one that cannot execute the program with 127.
inline pid_t start_program(const Launch& launch) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& [name, value] : launch.env)
      overridden |= entry.compare(0, name.size() + 1, name + "=") == 0;
    if (!overridden) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : launch.env) env.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* out = launch.out.c_str();
  const char* err = launch.err.empty() ? nullptr : launch.err.c_str();

  pid_t pid = fork();
  if (pid == 0) {
    const int written = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out_fd = open(out, written, 0644);
    int err_fd = err ? open(err, written, 0644) : out_fd;
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
        dup2(err_fd, 2) < 0)
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// A wait status as a shell gives it: the exit status, or 128 + the signal.
inline int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for the program to end; its exit code as above (-1: no such child).
inline int wait_program(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return exit_code(status);
}

}  // namespace test_support
