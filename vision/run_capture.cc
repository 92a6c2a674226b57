#include "vision/run_capture.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/clock.h"

extern char** environ;

namespace {

constexpr int kPollMs = 10;
constexpr int kTermGraceMs = 1000;  // after SIGTERM, before SIGKILL

// Waits for `pid` until `deadline` (ms, monotonic_ms()). True with *status once it
// has ended.
bool wait_until(pid_t pid, int64_t deadline, int* status) {
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) {
      *status = -1;  // not ours to wait for any more
      return true;
    }
    if (monotonic_ms() >= deadline) return false;
    usleep(kPollMs * 1000);
  }
}

// The processes below `root`, from /proc: the shell's command and whatever
// that started.
std::vector<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, ppid)
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0') continue;
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
      FILE* f = std::fopen(path, "r");
      if (f == nullptr) continue;
      char line[512];
      bool got = std::fgets(line, sizeof line, f) != nullptr;
      std::fclose(f);
      // "pid (name) state ppid ...": the name may hold anything but ends at
      // the last ')'.
      const char* close = got ? std::strrchr(line, ')') : nullptr;
      char state;
      int ppid;
      if (close && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2)
        parent_of.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(ppid));
    }
    closedir(d);
  }
  std::vector<pid_t> found{root};
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, ppid] : parent_of)
      if (ppid == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

}  // namespace

int run_capture(const char* command, int limit_ms) {
  std::fflush(stdout);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The signals as a fresh shell has them, whatever the calling thread
  // blocks or the program ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char sh[] = "sh", c[] = "-c";
  char* argv[] = {sh, c, const_cast<char*>(command), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "camera: cannot start the shell: %s\n", std::strerror(rc));
    return -1;
  }
  int status = -1;
  if (wait_until(pid, monotonic_ms() + limit_ms, &status)) return status;

  // The command line up to its line end, if it has one.
  int shown = static_cast<int>(std::strcspn(command, "\n"));
  std::fprintf(stderr, "camera: \"%.*s\" did not end within %d s, stopped\n", shown, command,
               limit_ms / 1000);
  // The shell's command and what that started get the time to end (the
  // shell may end first; they live on without it), then are killed.
  std::vector<pid_t> below = descendants(pid);
  for (auto it = below.rbegin(); it != below.rend(); ++it) kill(*it, SIGTERM);
  kill(pid, SIGTERM);
  const int64_t deadline = monotonic_ms() + kTermGraceMs;
  bool shell_ended = false;
  for (;;) {
    if (!shell_ended) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      shell_ended = r == pid || (r < 0 && errno != EINTR);
    }
    bool all_ended = shell_ended;
    for (pid_t p : below) all_ended = all_ended && kill(p, 0) != 0;
    if (all_ended || monotonic_ms() >= deadline) break;
    usleep(kPollMs * 1000);
  }
  for (pid_t p : below)
    if (kill(p, 0) == 0) kill(p, SIGKILL);
  if (!shell_ended) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return -1;
}
