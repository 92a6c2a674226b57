// What the I2C tests share: a board behind a device file of its own (so it
// can be unplugged and plugged in again), the breaks the library sends, and
// the library's diagnostics.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "i2c/i2c.h"
#include "sim/devices/compass_device.h"
#include "sim/devices/i2c_board.h"
#include "sim/devices/register_device.h"

namespace i2c_test {

// Breaks sent through tcsendbreak (counted by a stand-in in the test
// program that passes the call on), and an error to give the next one.
extern std::atomic<int> breaks;
extern std::atomic<int> break_error;
// When the last break ended, on the emulators' clock.
extern std::atomic<int64_t> last_break_us;

inline std::string diag(const char* file, const char* fn, int line, const std::string& msg) {
  return "ERROR: " + std::string(fn) + "(" + file + ":" + std::to_string(line) + "): " + msg;
}
inline std::string lib(const char* fn, int line, const std::string& msg) {
  return diag("i2c.cc", fn, line, msg);
}

// Runs `f` and returns what it wrote on standard error.
inline std::string stderr_of(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

class BoardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/i2c_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/ttyUSB-KEBO0";
    plug_in();
  }
  void TearDown() override {
    if (bus != nullptr) i2cBusClose(bus);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }

  void plug_in() { ASSERT_EQ(symlink(board.terminal_path().c_str(), path.c_str()), 0); }
  void pull_out() { ASSERT_EQ(unlink(path.c_str()), 0); }

  // Opens the bus and forgets what the opening did on the line.
  void open_bus() {
    bus = i2cBusOpen(path.c_str());
    ASSERT_NE(bus, nullptr);
    board.log().clear();
    board.clear_exchanges();
  }

  // The board has seen the line closed and opened again since the last
  // clear, and then at least `quiet_ms` without a byte after the break. A
  // request is made to find the end of the quiet. The board stamps a byte
  // when it reads it, never before it was sent, so this is a lower bound
  // that a loaded machine cannot break.
  bool reset_seen(int quiet_ms = 100) {
    bool reopened = board.log().wait_until(
        [](const std::vector<sim::LogEntry>& log) {
          bool closed = false;
          for (const auto& e : log) {
            if (e.kind == sim::LogEntry::Kind::Close) closed = true;
            if (e.kind == sim::LogEntry::Kind::Open && closed) return true;
          }
          return false;
        },
        std::chrono::seconds(5));
    if (!reopened) return false;
    i2cBusHasDevice(bus, 0x7F);
    board.log().wait_until(
        [](const std::vector<sim::LogEntry>& log) {
          return !log.empty() && log.back().kind == sim::LogEntry::Kind::Sent;
        },
        std::chrono::seconds(5));
    auto reopens = board.reopens();
    return !reopens.empty() && reopens.back().next_request_us >= 0 && last_break_us >= 0 &&
           reopens.back().next_request_us - last_break_us >= int64_t{quiet_ms} * 1000;
  }
  // No byte has crossed the line since the last clear (opens and closes
  // may still be logged late).
  bool line_untouched() const {
    for (const auto& e : board.log().entries())
      if (e.kind == sim::LogEntry::Kind::Received || e.kind == sim::LogEntry::Kind::Sent)
        return false;
    return true;
  }

  sim::I2cBoard board{"ttyUSB-KEBO0"};
  std::string dir, path;
  I2cBusHandle* bus = nullptr;
};

}  // namespace i2c_test
