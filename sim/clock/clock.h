// The simulator's one clock, real or simulated. Every part of the simulator
// that keeps time reads it (now_us()): the world's step, the emulators'
// replies, the device logs, the camera, the runner.
//
// Simulated (robot-sim's default): time is the lockstep table's
// (lockstep.h), shared with the program through the preloaded library. It
// moves on only when every thread of the program and of its children waits,
// and then jumps to the next due event: a timer of the simulator's (at(),
// every()), a sleep of one of its threads (sleep_until()), a program
// thread's wake-up. Before it moves, the settle hooks run until none has
// anything left to do (the emulators take the bytes on their way, the
// sandbox takes the program's output), so what the program did at one
// instant is all seen at that instant.
//
//   sim::Clock::simulate();            // before anything reads the clock
//   auto& clock = sim::Clock::get();
//   clock.every(2000, [&] { world.step(); return true; });
//   clock.start();                     // the scheduler runs from here on
//   ... the program runs ...
//   clock.stop();                      // lockstep ends: every wait returns
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ls_shared;

namespace sim {

// A thread of the program that held the token for too long without waiting
// (a spin, or a wait the library does not know): named, and let run on
// outside lockstep.
struct StuckThread {
  int64_t t_us;
  int pid, tid;
  std::string name, last_call, now_in;
};

// A thread of the program waiting to read a channel.
struct ChannelReader {
  int pid, tid;
};

class Clock {
 public:
  // The process's one clock; real until simulate() is called.
  static Clock& get();
  // Makes the clock simulated: must come before anything reads it.
  static void simulate();

  bool simulated() const { return table_ != nullptr; }
  // Microseconds: real, on the steady clock since the first call; simulated,
  // since the start of the simulation.
  int64_t now_us() const;
  // The calendar clock's seconds at simulated time 0 (simulated clock only).
  double epoch_s() const;

  // --- simulated only -----------------------------------------------------
  // Runs `f` on the scheduler's thread once simulated time reaches t_us.
  void at(int64_t t_us, std::function<void()> f);
  // Runs `f` every period, the first time at `first_us`, until it returns false.
  void every(int64_t period_us, std::function<bool()> f, int64_t first_us = -1);
  // A thread of the simulator's own sleeps until t_us (real clock: sleeps).
  // While it runs between two sleeps, simulated time stands still.
  void sleep_until(int64_t t_us);
  void sleep_for(int64_t us) { sleep_until(now_us() + us); }
  // ... and gives the floor back for good (its last sleep is over).
  void leave();
  // Runs before simulated time moves on, until none returns true (it did
  // something: took bytes, answered). `fds` are the files the hook reads:
  // one poll of every hook's files tells each whether one of its own is
  // ready, so a hook with nothing to read costs no system call.
  void on_settle(std::function<bool(bool ready)> f, std::vector<int> fds = {});

  // A byte stream between the program and the simulator: `fd` is the
  // program's side of it (a terminal, a pipe). Returns its channel, -1 when
  // the table has no room (real clock: -1).
  int add_channel(int fd);
  // The simulator wrote `n` bytes towards the program on channel `ch` (the
  // program's waiting readers are woken); took `n` bytes the program wrote;
  // bytes the program has not read were dropped.
  void sent(int ch, size_t n);
  void taken(int ch, size_t n);
  void flushed(int ch);
  // The program's readers of channel `ch` look again (its line hung up).
  void wake_readers(int ch);
  // Bytes on the channel the program has not read, and bytes it wrote that
  // the simulator has not taken.
  uint64_t unread_by_program(int ch) const;
  uint64_t untaken(int ch) const;
  // The program's threads waiting now to read channel `ch`, in the order
  // their waits began: bytes sent wake them all, and the first reads them.
  std::vector<ChannelReader> readers(int ch) const;

  // The program's first process: started by this process, it takes this
  // place in the table when the library starts in it.
  void expect_program();
  // What a program's environment needs to live on this clock.
  std::vector<std::pair<std::string, std::string>> environment() const;
  static std::string library_path();  // the preload path, with the loader's $LIB

  // Paces simulated time at `factor` times real time (0: as fast as it goes).
  void set_pace(double factor) { pace_ = factor; }
  // A fresh table for a run: time 0, no threads, channels, timers or hooks.
  void begin_run();
  void start();
  // Lockstep ends; simulated time stays where it is.
  void stop();
  bool running() const { return thread_.joinable(); }

  // True once the process `pid` of the program has been seen gone.
  bool ended(int pid) const;
  // Threads reported as stuck so far.
  std::vector<StuckThread> stuck() const;
  // How often simulated time moved on, and the scheduler's turns.
  int64_t advances() const { return advances_; }

  ~Clock();

 private:
  Clock() = default;
  void new_table();
  void run();
  bool settle();
  bool run_due_timers();
  void advance();
  void watch();
  void reap();
  void end_process(int pid);
  int pidfd_of(int pid);
  bool any_ready() const;

  struct Timer {
    int64_t t_us;
    uint64_t seq;
    std::function<void()> f;
  };
  struct Later {
    bool operator()(const Timer& a, const Timer& b) const {
      return a.t_us != b.t_us ? a.t_us > b.t_us : a.seq > b.seq;
    }
  };

  ls_shared* table_ = nullptr;
  std::string dir_, path_;
  std::vector<Timer> timers_;  // a heap (Later)
  uint64_t timer_seq_ = 0;
  std::mutex timers_mu_;
  struct Settler {
    std::function<bool(bool)> f;
    size_t first, count;  // its files in settle_fds_
  };
  std::vector<Settler> settlers_;
  std::vector<struct pollfd> settle_fds_;
  std::mutex settle_mu_;
  std::map<int, int> pidfds_;
  mutable std::mutex ended_mu_;
  std::vector<int> ended_;
  double pace_ = 0;
  bool pace_started_ = false;
  std::chrono::steady_clock::time_point pace_real0_;
  int64_t pace_sim0_ = 0;
  int tables_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};  // read by the scheduler and the simulator's threads
  int64_t advances_ = 0;
  // The floor handed to a sleeping thread of the simulator's own.
  std::mutex floor_mu_;
  std::condition_variable floor_cv_;
  const void* floor_ = nullptr;
  // The watch on the token's holder.
  int watched_slot_ = -1;
  uint32_t watched_calls_ = 0;
  int64_t watched_since_ms_ = 0;
  mutable std::mutex stuck_mu_;
  std::vector<StuckThread> stuck_;
  std::vector<int> reported_;  // processes already reported as outside the clock
};

// The simulator's time line (Clock::get().now_us()).
int64_t now_us();

}  // namespace sim
