/*
 * Drives simulated time from one scheduler thread, over a table shared with the program's
 * processes; without a table, the time calls fall back on the steady clock. simulate() makes the
 * table, start() launches run(), and stop() releases every waiter and joins the thread. Each turn
 * of run() settles input, runs due timers, then lets a ready program thread go, and moves time on
 * only when none of these has work. The simulator's own threads join in through sleep_until(),
 * which passes a "floor" between them and the scheduler. Timers, hooks and the floor each have
 * their own mutex, and the table has its own lock.
 */
#include "sim/clock/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/build_dirs.h"
#include "sim/clock/lockstep.h"
#include "sim/clock/table_words.h"
#include "sim/files/cleanup.h"

namespace sim {

namespace {

// The calendar at simulated time 0: 2027-01-01 00:00:00 UTC, the same in
// every run, so that nothing the program or its commands print differs.
constexpr int64_t kEpochNs = 1798761600LL * 1000000000LL;

// Only its address is used: it differs for each live thread, and so names the thread that holds
// the floor.
thread_local char floor_marker;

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
  // The old table is unmapped and unlinked only once its successor is in place. The counter in the
  // path gives each table a new file name.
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
  // An empty path means that simulate() never made a folder, so there is nothing to remove.
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    remove_temp_folder(dir_);
  }
}

int64_t Clock::now_us() const {
  if (table_) return LOAD(&table_->now_ns) / 1000;
  // Fixed by the first call, so real time starts near 0 then.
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
  // Later orders the heap with the earliest timer in front, and equal times by seq, so timers for
  // the same instant run in the order they were made.
  std::push_heap(timers_.begin(), timers_.end(), Later{});
}

void Clock::every(int64_t period_us, std::function<bool()> f, int64_t first_us) {
  int64_t first = first_us < 0 ? now_us() + period_us : first_us;
  auto shared = std::make_shared<std::function<bool()>>(std::move(f));
  auto tick = std::make_shared<std::function<void(int64_t)>>();
  // The function holds itself only weakly, as a strong pointer would form a cycle and never be
  // freed. The queued timer owns it, so it goes away once `f` returns false or the timers are
  // cleared.
  std::weak_ptr<std::function<void(int64_t)>> weak = tick;
  *tick = [this, period_us, shared, weak](int64_t t) {
    if (!(*shared)()) return;
    // The next time is counted from the due time, not from the present, so the period does not
    // drift: with a period of 2000 and a first call at 7000, the next ones come at 9000 and 11000.
    if (auto again = weak.lock()) at(t + period_us, [again, t, period_us] { (*again)(t + period_us); });
  };
  at(first, [tick, first] { (*tick)(first); });
}

// The timer hands this thread the floor and then blocks the scheduler until the floor is given
// back, which is why time stands still while the thread works. The next sleep_until() or leave()
// gives it back.
void Clock::sleep_until(int64_t t_us) {
  if (!table_ || !running()) {
    int64_t wait = t_us - now_us();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    return;
  }
  const void* id = &floor_marker;
  // Queued before the floor is released below, so the scheduler already finds this wake-up when it
  // resumes and cannot move time past it.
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
  // Does nothing unless the caller holds the floor. A thread that ended while holding it would
  // leave the scheduler waiting inside its timer until stop().
  if (floor_ == &floor_marker) {
    floor_ = nullptr;
    floor_cv_.notify_all();
  }
}

void Clock::on_settle(std::function<bool(bool)> f, std::vector<int> fds) {
  std::lock_guard<std::mutex> lock(settle_mu_);
  // The hook's files are noted as a start index and a count, so this must come before they are
  // appended. Indices also stay valid when the vector grows.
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
    // Device and inode identify the file itself, whichever descriptor it is opened through.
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
  // Marks everything sent so far as read, which brings unread_by_program() to 0.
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
  // The counters only add up bytes: 120 written and 100 taken leave 20. They are loaded one after
  // the other, and the comparison keeps the unsigned difference from wrapping.
  return wrote > took ? wrote - took : 0;
}

void Clock::expect_program() {
  if (!table_) return;
  ls_lock(table_);
  // A pending slot counts as ready in any_ready(), so time does not advance while the program is
  // still starting.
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
  // The scheduler must be gone first: several fields reset below have no lock.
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
  // Cleared before the thread exists, or run() could see the old value and return at once.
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
    // Set under the floor's mutex, so a thread between testing its condition and going to sleep
    // cannot miss the notification.
    stopping_ = true;
    floor_cv_.notify_all();
  }
  // The flag goes up before the wake-ups, so that a woken thread finds it set. Each `go` word is
  // changed before its futex wake, so a thread just about to wait on the old value does not sleep.
  STORE(&table_->stop, 1u);
  for (auto& sl : table_->slots) {
    __atomic_add_fetch(&sl.go, 1, __ATOMIC_RELEASE);
    ls_futex_wake(&sl.go);
  }
  __atomic_add_fetch(&table_->sched_go, 1, __ATOMIC_RELEASE);
  ls_futex_wake(&table_->sched_go);
  // stop() may be called from a timer or a hook, on the scheduler's own thread, which cannot join
  // itself.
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

bool Clock::any_ready() const {
  for (const auto& sl : table_->slots) {
    uint32_t st = LOAD(&sl.state);
    if ((st == LS_READY || st == LS_PENDING) && !sl.exiting) return true;
  }
  return false;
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
    // Called with the mutex released, because a timer may call at(), as every() does. A timer it
    // adds for the present instant still runs in this loop.
    t.f();
    ran = true;
  }
  return ran;
}

bool Clock::settle() {
  // Held while the hooks run, so a hook must not call on_settle() itself.
  std::lock_guard<std::mutex> lock(settle_mu_);
  bool any = false;
  for (bool again = true; again;) {
    again = false;
    if (!settle_fds_.empty()) ::poll(settle_fds_.data(), settle_fds_.size(), 0);
    for (auto& h : settlers_) {
      bool ready = false;
      for (size_t i = h.first; i < h.first + h.count; ++i)
        ready = ready || (settle_fds_[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      // The hook is called first in the expression; with `again` in front, the short circuit would
      // skip the remaining hooks once one had done something.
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
  // A timer may have been set for a time already past; it runs now, and time never goes back.
  next = std::max(next, now);
  if (pace_ > 0) {
    if (!pace_started_) {
      pace_real0_ = std::chrono::steady_clock::now();
      pace_sim0_ = now;
      pace_started_ = true;
    }
    // Measured from the first paced step, so delays do not add up. At pace 2, an event 10 ms of
    // simulated time after that step is due 5 ms of real time after it.
    auto due = pace_real0_ +
               std::chrono::nanoseconds(static_cast<int64_t>((next - pace_sim0_) / pace_));
    std::this_thread::sleep_until(due);
  }
  STORE(&table_->now_ns, next);
  ++advances_;
  // Run without the table's lock, since a timer may call sent(), which takes it.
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
    // Starts a new turn after any timer, so that whatever the timers caused is settled before a
    // program thread runs or time moves.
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
