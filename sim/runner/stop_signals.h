// robot-sim's answer to SIGINT (Ctrl-C), SIGTERM and SIGHUP. The first ends
// the run as a stop rule would: the program is stopped, the temporary
// folders go, the records are written. A second ends robot-sim at once,
// with status 128 + the signal, after it has killed the program's process
// group and removed the temporary folders (sim/files/cleanup.h); the
// records are not written then.
#pragma once

#include <atomic>
#include <thread>

namespace sim {

class StopSignals {
 public:
  // Blocks the signals in this thread and so in every thread made after it
  // (make it before any other), and waits for them on a thread of its own.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Set by the first signal.
  const std::atomic<bool>& stop() const { return stop_; }

 private:
  void watch();

  std::atomic<bool> stop_{false};
  int signal_fd_ = -1;  // the stop signals, read here
  int quit_fd_ = -1;    // written when robot-sim is done with them
  std::thread thread_;
};

}  // namespace sim
