// A time-stamped record of everything that crosses one emulated device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// The simulator's one clock (sim/clock/clock.h), in microseconds, so that
// the logs of all devices and of the sandbox share one time line.
int64_t now_us();

struct LogEntry {
  enum class Kind {
    Open,      // the program opened the device file
    Close,     // the program closed it
    Received,  // bytes the program wrote (a request)
    Sent,      // bytes the emulator answered
    Break,     // a break condition on the line
    Note,      // something the emulator did on its own (fault, unplug, ...)
  };
  int64_t t_us;
  Kind kind;
  std::vector<uint8_t> bytes;
  std::string note;
};

class DeviceLog {
 public:
  void add(LogEntry::Kind kind, std::vector<uint8_t> bytes = {}, std::string note = {});
  std::vector<LogEntry> entries() const;
  size_t size() const;
  void clear();

  // Waits until pred(entries) holds or the timeout passes; true if it holds.
  // pred runs with the log locked; the boards that pred may question
  // (exchanges(), requests()) log only after giving back their own lock.
  bool wait_until(const std::function<bool(const std::vector<LogEntry>&)>& pred,
                  std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<LogEntry> entries_;
};

std::string hex(const std::vector<uint8_t>& bytes);

}  // namespace sim
