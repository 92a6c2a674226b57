// The sandbox's child, from the fork to its end: its own process group, the
// pipes as its standard streams, a private mount namespace whose /dev leads
// to the emulators, its working directory, its environment, the program, and
// the wait for its end.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace sim {

// Nodes of the machine's /dev that every program may use; they are bound
// into the private /dev, never changed.
inline constexpr const char* kDevNodes[] = {"null",    "zero", "full", "random",
                                            "urandom", "tty",  "ptmx"};

// Strings and the null-ended array of pointers into them that execve takes.
struct CStrings {
  explicit CStrings(std::vector<std::string> s) : strings(std::move(s)) {
    for (auto& x : strings) ptrs.push_back(x.data());
    ptrs.push_back(nullptr);
  }
  CStrings(CStrings&&) = default;
  CStrings(const CStrings&) = delete;
  CStrings& operator=(const CStrings&) = delete;

  std::vector<std::string> strings;
  std::vector<char*> ptrs;
};

// Everything the child needs, built before the fork: after it only
// async-signal-safe calls, as the process that forks has threads.
struct ChildPlan {
  ChildPlan(std::vector<std::string> argv_s, std::vector<std::string> env_s);
  // The private /dev at `devdir`, with the machine's nodes bound into it
  // except a ptmx of its own.
  void use_dev(const std::string& devdir, bool own_ptmx);

  CStrings argv;
  CStrings envp;
  std::vector<std::string> node_src, node_dst;
  std::string pts_dst;
  std::string dev;
  std::string work;  // the working directory
  uid_t uid = geteuid();
  gid_t gid = getegid();
  char uid_map[64];
  char gid_map[64];
  bool trace = false;
  int in_fd = -1, out_fd = -1, err_fd = -1;  // the child's ends of the pipes
};

// The child after the fork: never returns (the program, or _exit(125) when
// the set-up fails, 127 when the program cannot start, each said on its
// standard error).
[[noreturn]] void run_child(const ChildPlan& plan);

// The program's environment, "NAME=value" each: the sandbox's variables and
// PATH with the stand-in commands' directories in front.
std::vector<std::string> child_environment(std::map<std::string, std::string> env,
                                           const std::vector<std::string>& path_prefix,
                                           bool traced);

// Waits for the program's end, passing its signals on. A traced program stops
// once more as it exits: the descriptors it still holds then go to
// `at_exit`. Looks without blocking, so that it can give up once told to
// (`abandon`, a program that even SIGKILL does not end): false then.
bool wait_for_exit(pid_t pid, int* status, const std::atomic<bool>& abandon,
                   std::vector<std::string>* at_exit);

}  // namespace sim
