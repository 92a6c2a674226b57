/*
 * Keeps a time-stamped list of entries under one mutex and wakes waiting threads at each addition;
 * readers get copies.
 */
#include "sim/devices/device_log.h"

#include <cstdio>

namespace sim {

void DeviceLog::add(LogEntry::Kind kind, std::vector<uint8_t> bytes, std::string note) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(LogEntry{now_us(), kind, std::move(bytes), std::move(note)});
  }
  // Notified after the lock is released, so a woken thread need not wait for it.
  cv_.notify_all();
}

std::vector<LogEntry> DeviceLog::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

size_t DeviceLog::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

void DeviceLog::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

bool DeviceLog::wait_until(const std::function<bool(const std::vector<LogEntry>&)>& pred,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // `pred` runs with mu_ held, so it must not call this log's methods. False means it still failed
  // at the timeout.
  return cv_.wait_for(lock, timeout, [&] { return pred(entries_); });
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

}  // namespace sim
