#include "sim/clock/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "sim/build_dirs.h"
#include "sim/clock/lockstep.h"
#include "sim/files/cleanup.h"

namespace sim {

namespace {

#define LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define STORE(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)

// The calendar at simulated time 0: 2027-01-01 00:00:00 UTC, the same in
// every run, so that nothing the program or its commands print differs.
constexpr int64_t kEpochNs = 1798761600LL * 1000000000LL;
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

thread_local char floor_marker;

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

Clock& Clock::get() {
  static Clock clock;
  return clock;
}

void Clock::simulate() {
  Clock& c = get();
  if (c.table_) return;
  c.dir_ = make_temp_folder("robot-sim-clock-");
  c.new_table();
}

// Each run gets a table of its own: a process left over from an earlier run
// keeps the table it knew and cannot take a slot of this one.
void Clock::new_table() {
  ls_shared* old = table_;
  std::string old_path = path_;
  path_ = dir_ + "/table-" + std::to_string(tables_++);
  table_ = ls_map(path_.c_str(), 1);
  if (!table_) throw std::runtime_error("cannot make the clock's table in " + dir_);
  table_->epoch_ns = kEpochNs;
  if (old) {
    ::munmap(old, sizeof(ls_shared));
    ::unlink(old_path.c_str());
  }
}

Clock::~Clock() {
  stop();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    remove_temp_folder(dir_);
  }
}

int64_t Clock::now_us() const {
  if (table_) return LOAD(&table_->now_ns) / 1000;
  static const auto epoch = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               epoch)
      .count();
}

double Clock::epoch_s() const {
  return table_ ? static_cast<double>(table_->epoch_ns) / 1e9 : 0.0;
}

void Clock::at(int64_t t_us, std::function<void()> f) {
  std::lock_guard<std::mutex> lock(timers_mu_);
  timers_.push_back(Timer{t_us, timer_seq_++, std::move(f)});
  std::push_heap(timers_.begin(), timers_.end(), Later{});
}

void Clock::every(int64_t period_us, std::function<bool()> f, int64_t first_us) {
  int64_t first = first_us < 0 ? now_us() + period_us : first_us;
  auto shared = std::make_shared<std::function<bool()>>(std::move(f));
  auto tick = std::make_shared<std::function<void(int64_t)>>();
  std::weak_ptr<std::function<void(int64_t)>> weak = tick;
  *tick = [this, period_us, shared, weak](int64_t t) {
    if (!(*shared)()) return;
    if (auto again = weak.lock()) at(t + period_us, [again, t, period_us] { (*again)(t + period_us); });
  };
  at(first, [tick, first] { (*tick)(first); });
}

void Clock::sleep_until(int64_t t_us) {
  if (!table_ || !running()) {
    int64_t wait = t_us - now_us();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    return;
  }
  const void* id = &floor_marker;
  at(t_us, [this, id] {
    std::unique_lock<std::mutex> lock(floor_mu_);
    floor_ = id;
    floor_cv_.notify_all();
    floor_cv_.wait(lock, [&] { return floor_ != id || stopping_; });
  });
  std::unique_lock<std::mutex> lock(floor_mu_);
  if (floor_ == id) {
    floor_ = nullptr;
    floor_cv_.notify_all();
  }
  floor_cv_.wait(lock, [&] { return floor_ == id || stopping_; });
}

void Clock::leave() {
  std::lock_guard<std::mutex> lock(floor_mu_);
  if (floor_ == &floor_marker) {
    floor_ = nullptr;
    floor_cv_.notify_all();
  }
}

void Clock::on_settle(std::function<bool(bool)> f, std::vector<int> fds) {
  std::lock_guard<std::mutex> lock(settle_mu_);
  settlers_.push_back(Settler{std::move(f), settle_fds_.size(), fds.size()});
  for (int fd : fds) settle_fds_.push_back(pollfd{fd, POLLIN, 0});
}

int Clock::add_channel(int fd) {
  if (!table_) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  ls_lock(table_);
  int ch = -1;
  if (table_->nchannels < LS_CHANNELS) {
    ch = static_cast<int>(table_->nchannels);
    ls_channel& c = table_->channels[ch];
    c = ls_channel{};
    c.key = ls_file_key(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    STORE(&table_->nchannels, table_->nchannels + 1);
  }
  ls_unlock(table_);
  return ch;
}

void Clock::sent(int ch, size_t n) {
  if (!table_ || ch < 0 || n == 0) return;
  ls_lock(table_);
  __atomic_add_fetch(&table_->channels[ch].to_program, n, __ATOMIC_ACQ_REL);
  ls_wake_key(table_, LS_KEY_CHANNEL, 0, static_cast<uint64_t>(ch), -1);
  ls_unlock(table_);
}

void Clock::wake_readers(int ch) {
  if (!table_ || ch < 0) return;
  ls_lock(table_);
  ls_wake_key(table_, LS_KEY_CHANNEL, 0, static_cast<uint64_t>(ch), -1);
  ls_unlock(table_);
}

void Clock::taken(int ch, size_t n) {
  if (!table_ || ch < 0) return;
  __atomic_add_fetch(&table_->channels[ch].at_sim, n, __ATOMIC_ACQ_REL);
}

void Clock::flushed(int ch) {
  if (!table_ || ch < 0) return;
  ls_channel& c = table_->channels[ch];
  STORE(&c.at_program, LOAD(&c.to_program));
}

uint64_t Clock::unread_by_program(int ch) const {
  if (!table_ || ch < 0) return 0;
  const ls_channel& c = table_->channels[ch];
  uint64_t sent = LOAD(&c.to_program), got = LOAD(&c.at_program);
  return sent > got ? sent - got : 0;
}

uint64_t Clock::untaken(int ch) const {
  if (!table_ || ch < 0) return 0;
  const ls_channel& c = table_->channels[ch];
  uint64_t wrote = LOAD(&c.to_sim), took = LOAD(&c.at_sim);
  return wrote > took ? wrote - took : 0;
}

void Clock::expect_program() {
  if (!table_) return;
  ls_lock(table_);
  int i = ls_new_slot(table_, 0, 0, LS_PENDING);
  if (i >= 0) {
    table_->slots[i].ppid = ::getpid();
    std::snprintf(table_->slots[i].name, sizeof table_->slots[i].name, "program");
  }
  ls_unlock(table_);
}

std::string Clock::library_path() {
  return std::string(build::kClockLibDir) + "/$LIB/libsimclock.so";
}

std::vector<std::pair<std::string, std::string>> Clock::environment() const {
  if (!table_) return {};
  return {{"SIM_CLOCK", path_}, {"LD_PRELOAD", library_path()}};
}

void Clock::begin_run() {
  if (!table_) return;
  stop();
  {
    std::lock_guard<std::mutex> lock(timers_mu_);
    timers_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(settle_mu_);
    settlers_.clear();
    settle_fds_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(stuck_mu_);
    stuck_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(ended_mu_);
    ended_.clear();
  }
  reported_.clear();
  advances_ = 0;
  floor_ = nullptr;
  watched_slot_ = -1;
  pace_started_ = false;
  new_table();
}

void Clock::start() {
  if (!table_ || running()) return;
  stopping_ = false;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "clock");
    run();
  });
}

void Clock::stop() {
  if (!table_) return;
  {
    std::lock_guard<std::mutex> lock(floor_mu_);
    stopping_ = true;
    floor_cv_.notify_all();
  }
  STORE(&table_->stop, 1u);
  for (auto& sl : table_->slots) {
    __atomic_add_fetch(&sl.go, 1, __ATOMIC_RELEASE);
    ls_futex_wake(&sl.go);
  }
  __atomic_add_fetch(&table_->sched_go, 1, __ATOMIC_RELEASE);
  ls_futex_wake(&table_->sched_go);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  for (auto& [pid, fd] : pidfds_) ::close(fd);
  pidfds_.clear();
}

std::vector<ChannelReader> Clock::readers(int ch) const {
  std::vector<std::pair<uint64_t, ChannelReader>> waiting;
  if (!table_ || ch < 0) return {};
  ls_lock(table_);
  for (const auto& sl : table_->slots) {
    if (LOAD(&sl.state) != LS_WAIT || sl.is_sim || sl.key_kind != LS_KEY_CHANNEL ||
        sl.key_value != static_cast<uint64_t>(ch))
      continue;
    waiting.push_back({sl.ready_seq, {sl.pid, sl.tid}});
  }
  ls_unlock(table_);
  std::sort(waiting.begin(), waiting.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ChannelReader> out;
  for (auto& w : waiting) out.push_back(std::move(w.second));
  return out;
}

std::vector<StuckThread> Clock::stuck() const {
  std::lock_guard<std::mutex> lock(stuck_mu_);
  return stuck_;
}

bool Clock::any_ready() const {
  for (const auto& sl : table_->slots) {
    uint32_t st = LOAD(&sl.state);
    if ((st == LS_READY || st == LS_PENDING) && !sl.exiting) return true;
  }
  return false;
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

// Runs the timers due by now, in the order of their times and then of their
// making; true if any ran. At an instant, the simulator's timers come
// before the program's threads.
bool Clock::run_due_timers() {
  const int64_t now = LOAD(&table_->now_ns);
  bool ran = false;
  while (!stopping_) {
    Timer t;
    {
      std::lock_guard<std::mutex> lock(timers_mu_);
      if (timers_.empty() || timers_.front().t_us * 1000 > now) break;
      std::pop_heap(timers_.begin(), timers_.end(), Later{});
      t = std::move(timers_.back());
      timers_.pop_back();
    }
    t.f();
    ran = true;
  }
  return ran;
}

bool Clock::settle() {
  std::lock_guard<std::mutex> lock(settle_mu_);
  bool any = false;
  for (bool again = true; again;) {
    again = false;
    if (!settle_fds_.empty()) ::poll(settle_fds_.data(), settle_fds_.size(), 0);
    for (auto& h : settlers_) {
      bool ready = false;
      for (size_t i = h.first; i < h.first + h.count; ++i)
        ready = ready || (settle_fds_[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      again = h.f(ready) || again;
    }
    any = any || again;
  }
  return any;
}

void Clock::advance() {
  int64_t next = INT64_MAX;
  {
    std::lock_guard<std::mutex> lock(timers_mu_);
    if (!timers_.empty()) next = timers_.front().t_us * 1000;
  }
  ls_lock(table_);
  for (const auto& sl : table_->slots)
    if (LOAD(&sl.state) == LS_WAIT && !sl.exiting && sl.deadline_ns >= 0)
      next = std::min(next, sl.deadline_ns);
  ls_unlock(table_);
  if (next == INT64_MAX) {
    // Nothing is due: only threads outside lockstep can change that.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  int64_t now = LOAD(&table_->now_ns);
  next = std::max(next, now);
  if (pace_ > 0) {
    if (!pace_started_) {
      pace_real0_ = std::chrono::steady_clock::now();
      pace_sim0_ = now;
      pace_started_ = true;
    }
    auto due = pace_real0_ +
               std::chrono::nanoseconds(static_cast<int64_t>((next - pace_sim0_) / pace_));
    std::this_thread::sleep_until(due);
  }
  STORE(&table_->now_ns, next);
  ++advances_;
  run_due_timers();
  if (stopping_) return;
  // Threads whose time has come, in the order of their times, then of
  // their waits; then the yields.
  ls_lock(table_);
  std::vector<int> due;
  for (int i = 0; i < LS_SLOTS; ++i) {
    const ls_slot& sl = table_->slots[i];
    if (LOAD(&sl.state) == LS_WAIT && !sl.exiting && sl.deadline_ns >= 0 && sl.deadline_ns <= next)
      due.push_back(i);
  }
  std::sort(due.begin(), due.end(), [&](int a, int b) {
    const ls_slot &x = table_->slots[a], &y = table_->slots[b];
    return x.deadline_ns != y.deadline_ns ? x.deadline_ns < y.deadline_ns
                                          : x.ready_seq < y.ready_seq;
  });
  for (int i : due) ls_make_ready(table_, i, LS_WOKE_TIME);
  ls_wake_key(table_, LS_KEY_ADVANCE, 0, 0, -1);
  ls_unlock(table_);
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

void Clock::run() {
  while (!stopping_) {
    if (!ls_wait_scheduler(table_, 20)) {
      watch();
      continue;
    }
    watched_slot_ = -1;
    reap();
    settle();
    if (stopping_) break;
    if (run_due_timers()) continue;
    if (any_ready()) {
      ls_lock(table_);
      ls_pass_token(table_);
      ls_unlock(table_);
      continue;
    }
    advance();
  }
}

int64_t now_us() {
  return Clock::get().now_us();
}

}  // namespace sim
