// The program's processes as the clock follows them: each one's end, those
// gone without a word, and a thread that neither waits nor ends.
#include "sim/clock/clock.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "sim/clock/lockstep.h"
#include "sim/clock/table_words.h"

namespace sim {

namespace {

// A thread of the program holding the token this long (real time) without
// a call into the clock is reported and let run loose; one that has not
// started yet (qemu loading a program) gets longer.
constexpr int64_t kStuckMs = 5000;
constexpr int64_t kNotStartedMs = 20000;
// How long an ending process may take to be gone, and how often the
// processes are looked at for one that ended without a word (a signal).
constexpr int kEndMs = 5000;
constexpr int64_t kDeathLookMs = 20;

int64_t real_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string proc_text(int pid, int tid, const char* file) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + file);
  std::string line;
  std::getline(f, line);
  return line;
}

// The system calls a thread outside the clock's view is most likely in,
// by their x86-64 numbers (robot-sim is a 64-bit program, and so is qemu).
std::string syscall_name(const std::string& number) {
  static const std::map<std::string, const char*> names = {
      {"0", "read"},         {"1", "write"},       {"7", "poll"},         {"23", "select"},
      {"35", "nanosleep"},   {"45", "recvfrom"},   {"47", "recvmsg"},     {"61", "wait4"},
      {"202", "futex"},      {"230", "clock_nanosleep"}, {"232", "epoll_wait"},
      {"247", "waitid"},     {"270", "pselect6"},  {"271", "ppoll"},      {"281", "epoll_pwait"}};
  auto it = names.find(number);
  return it == names.end() ? "system call " + number : std::string(it->second) + "()";
}

}  // namespace

std::vector<StuckThread> Clock::stuck() const {
  std::lock_guard<std::mutex> lock(stuck_mu_);
  return stuck_;
}

int Clock::pidfd_of(int pid) {
  auto it = pidfds_.find(pid);
  if (it != pidfds_.end()) return it->second;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pidfds_[pid] = fd;  // -1: already gone
  return fd;
}

bool Clock::ended(int pid) const {
  std::lock_guard<std::mutex> lock(ended_mu_);
  return std::find(ended_.begin(), ended_.end(), pid) != ended_.end();
}

void Clock::end_process(int pid) {
  {
    std::lock_guard<std::mutex> lock(ended_mu_);
    ended_.push_back(pid);
  }
  ls_lock(table_);
  for (int i = 0; i < LS_SLOTS; ++i) {
    ls_slot& sl = table_->slots[i];
    if (LOAD(&sl.state) == LS_FREE || sl.pid != pid) continue;
    int32_t ppid = sl.ppid;
    STORE(&sl.state, static_cast<uint32_t>(LS_FREE));
    if (LOAD(&table_->token) == i) STORE(&table_->token, LS_SCHEDULER);
    ls_wake_key(table_, LS_KEY_CHILD, ppid, 0, -1);
  }
  // Its pipes are closed now: whoever waits on one (or on several files) looks again.
  for (auto& sl : table_->slots)
    if (LOAD(&sl.state) == LS_WAIT &&
        (sl.key_kind == LS_KEY_PIPE || sl.key_kind == LS_KEY_FILES))
      ls_make_ready(table_, static_cast<int>(&sl - table_->slots), LS_WOKE_KEY);
  ls_unlock(table_);
  auto it = pidfds_.find(pid);
  if (it != pidfds_.end()) {
    if (it->second >= 0) ::close(it->second);
    pidfds_.erase(it);
  }
}

// Processes that end hand the token here: each is waited for until it is
// gone (its files closed, its parent able to collect it), then its waiters
// are woken. A process gone without a word (a signal) is found the same way.
void Clock::reap() {
  std::vector<int> ending;
  bool any_ending = false;
  for (const auto& sl : table_->slots)
    if (sl.exiting && LOAD(&sl.state) != LS_FREE) any_ending = true;
  if (any_ending) {
    ls_lock(table_);
    for (const auto& sl : table_->slots)
      if (LOAD(&sl.state) != LS_FREE && sl.pid > 0 && sl.exiting &&
          std::find(ending.begin(), ending.end(), sl.pid) == ending.end())
        ending.push_back(sl.pid);
    ls_unlock(table_);
  }
  for (int pid : ending) {
    int fd = pidfd_of(pid);
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, kEndMs);
    }
    end_process(pid);
  }
  static int64_t last_look = 0;
  int64_t now = real_ms();
  if (now - last_look < kDeathLookMs) return;
  last_look = now;
  std::vector<int> all;
  std::vector<StuckThread> loose;
  ls_lock(table_);
  for (const auto& sl : table_->slots) {
    if (LOAD(&sl.state) == LS_FREE || sl.pid <= 0) continue;
    if (std::find(all.begin(), all.end(), sl.pid) == all.end()) all.push_back(sl.pid);
    // A child started without the library (its loader did not take it): it
    // runs on the machine's clock, and the run with it.
    if (LOAD(&sl.state) == LS_LOOSE && !sl.exiting &&
        std::find(reported_.begin(), reported_.end(), sl.pid) == reported_.end()) {
      reported_.push_back(sl.pid);
      loose.push_back(StuckThread{now_us(), sl.pid, sl.tid,
                                  std::string(sl.name, strnlen(sl.name, sizeof sl.name)),
                                  std::string(sl.last_call, strnlen(sl.last_call, sizeof sl.last_call)),
                                  "outside the simulated clock"});
    }
  }
  ls_unlock(table_);
  if (!loose.empty()) {
    std::lock_guard<std::mutex> lock(stuck_mu_);
    for (auto& t : loose) {
      std::fprintf(stderr,
                   "robot-sim: process %d (%s) runs outside the simulated clock (%s)\n", t.pid,
                   t.name.empty() ? "a child of the program" : t.name.c_str(), t.last_call.c_str());
      stuck_.push_back(t);
    }
  }
  std::vector<pollfd> fds;
  std::vector<int> pids;
  for (int pid : all) {
    int fd = pidfd_of(pid);
    if (fd < 0) {
      end_process(pid);
      continue;
    }
    fds.push_back({fd, POLLIN, 0});
    pids.push_back(pid);
  }
  if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) end_process(pids[i]);
}

void Clock::watch() {
  reap();
  ls_lock(table_);
  int h = LOAD(&table_->token);
  if (h < 0) {
    ls_unlock(table_);
    watched_slot_ = -1;
    return;
  }
  ls_slot& sl = table_->slots[h];
  uint32_t calls = LOAD(&sl.calls);
  int64_t now = real_ms();
  if (h != watched_slot_ || calls != watched_calls_) {
    watched_slot_ = h;
    watched_calls_ = calls;
    watched_since_ms_ = now;
    ls_unlock(table_);
    return;
  }
  uint32_t state = LOAD(&sl.state);
  int64_t limit = state == LS_PENDING ? kNotStartedMs : kStuckMs;
  if (now - watched_since_ms_ < limit) {
    ls_unlock(table_);
    return;
  }
  StuckThread s;
  s.t_us = now_us();
  s.pid = sl.pid;
  s.tid = sl.tid;
  s.name = std::string(sl.name, strnlen(sl.name, sizeof sl.name));
  s.last_call = state == LS_PENDING ? "(not started)"
                                    : std::string(sl.last_call, strnlen(sl.last_call, sizeof sl.last_call));
  STORE(&sl.state, static_cast<uint32_t>(LS_LOOSE));
  STORE(&table_->token, LS_SCHEDULER);
  ls_unlock(table_);
  reported_.push_back(s.pid);
  watched_slot_ = -1;
  if (s.pid > 0 && s.tid > 0) {
    std::string sys = proc_text(s.pid, s.tid, "syscall");
    s.now_in = sys.empty()          ? "gone"
               : sys == "running" ? "running"
                                  : "in " + syscall_name(sys.substr(0, sys.find(' ')));
    std::string comm = proc_text(s.pid, s.tid, "comm");
    if (!comm.empty()) s.name = comm;
  }
  std::fprintf(stderr,
               "robot-sim: thread %s (pid %d, tid %d) has neither waited nor ended for %lld s of "
               "real time (its last call into the clock: %s; now %s): it runs on outside the "
               "simulated clock\n",
               s.name.c_str(), s.pid, s.tid, static_cast<long long>(limit / 1000),
               s.last_call.empty() ? "none" : s.last_call.c_str(), s.now_in.c_str());
  std::lock_guard<std::mutex> lock(stuck_mu_);
  stuck_.push_back(s);
}

}  // namespace sim
