// One emulated device behind a pseudo-terminal.
//
// The terminal side (terminal_path(), a /dev/pts node) is what a program opens;
// the emulator serves the other side on a thread of its own. The terminal side
// is kept open by the emulator too, so the line settings survive the program's
// close and the emulator never spins on a hung-up line. Opens and closes by the
// program are seen through inotify and logged.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/devices/delays.h"
#include "sim/devices/device_log.h"

namespace sim {

// The line settings a program leaves on a terminal, judged as a serial board
// would meet them.
struct LineSettings {
  speed_t ispeed = 0, ospeed = 0;  // B9600, B230400, ...
  // Every byte passes both ways unchanged and at once: 8 data bits, no
  // parity, no line editing, echo, signals, flow control or translation.
  bool raw = false;
  bool at(speed_t speed) const { return ispeed == speed && ospeed == speed; }
  static LineSettings of(const termios& tio);
};

class PtyDevice {
 public:
  // How the terminal side starts, and starts again after a hang-up. A device
  // file that a program never configures (a driver's character device) is
  // raw; a serial port starts as the terminal's default line in line mode,
  // which the program must set up itself. Echo is off even there, so that
  // the emulator does not read its own replies back as requests.
  enum class Line { Raw, Default };

  explicit PtyDevice(std::string name, Line line = Line::Raw);
  virtual ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  const std::string& name() const { return name_; }
  const std::string& terminal_path() const { return terminal_path_; }
  const DeviceLog& log() const { return log_; }
  DeviceLog& log() { return log_; }

  int opens() const { return opens_.load(); }
  int closes() const { return closes_.load(); }
  // The serving thread learns of opens and closes a moment after they
  // happen: these wait until at least `n` have been seen (true) or the
  // time-out passes (false).
  bool wait_opens(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_closes(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // The line settings in force now (what the program last set).
  LineSettings line_settings() const;

  // Bytes that the program has not read yet on its side of the line.
  int pending_for_program() const;
  // Drops those bytes, as if they had never been sent.
  void discard_unread();

  // The time from each request's last byte to the start of its reply, as
  // the replies went out (what the program waited for).
  DelayHistogram reply_delays() const;

  // The faults every device can have, switched from any thread and noted in
  // the log. Silent: the device takes what the program sends and answers
  // nothing, as a board that has died (a device's own faults, such as a
  // wrong reply, are its own).
  void set_silent(bool silent);
  bool silent() const { return silent_.load(); }
  // Hangs up the terminal side as a pulled-out USB device does: the
  // program's open descriptors go dead (writes fail with EIO, reads return
  // nothing) and a new open gets a fresh line with default settings. Needs
  // CAP_SYS_ADMIN; false if the hang-up was refused.
  bool hang_up();

 protected:
  // Derived classes call start() at the end of their constructor and stop()
  // at the start of their destructor, so the hooks never run on a half-built
  // or half-destroyed object.
  void start();
  void stop();

  // Hooks, all called on the serving thread.
  virtual void on_input(const uint8_t* data, size_t size) = 0;
  virtual void on_open() {}
  virtual void on_close() {}
  // Called when the poll times out; tick_ms() says how often (-1: never).
  virtual void on_tick() {}
  virtual int tick_ms() const { return -1; }
  // On the simulated clock, before time moves on, once every byte the
  // program wrote has been taken: true if it did something (sent).
  virtual bool on_settle() { return false; }
  // Called by set_silent() on its caller's thread once the setting changed:
  // a device with a reply already waiting takes it back.
  virtual void on_silence_changed() {}
  // The device's channel in the clock's table (-1 on the real clock).
  int channel() const { return channel_; }

  // Logs bytes and writes them towards the program at once (logged first, so
  // whoever has seen a reply also finds it in the log).
  void send(const std::vector<uint8_t>& bytes);
  // Writes bytes towards the program once `delay_us` has passed, without
  // holding up the serving thread; later sends keep their order. A reply to
  // a request complete at `asked_us` (now_us() time) counts in
  // reply_delays() once written.
  void send_later(std::vector<uint8_t> bytes, int64_t delay_us, int64_t asked_us = -1);
  // Counts a reply to a request complete at `asked_us`, written just now.
  void note_reply(int64_t asked_us);
  // Wakes the serving thread (after changing something it should act on).
  void wake();

  DeviceLog log_;

 private:
  void serve();
  void flush_due(int64_t now);
  bool read_notifications();
  size_t drain_input();
  // The simulated clock's turn: opens and closes, every byte the program
  // wrote (also those still on their way), the device's own settling.
  // `ready`: the terminal or the watch on its opens has something.
  bool settle(bool ready);
  bool take_input();
  bool set_start_settings(int fd) const;
  bool hang_up_line();

  Line line_;
  std::string name_;
  std::string terminal_path_;
  int master_ = -1;
  int terminal_ = -1;  // our own hold on the terminal side
  int notify_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> opens_{0};
  std::atomic<int> closes_{0};
  // Our own re-open after a hang-up is not the program's.
  std::atomic<int> own_opens_{0};
  std::atomic<int> own_closes_{0};

  std::mutex pending_mu_;
  struct Pending {
    int64_t due_us;
    std::vector<uint8_t> bytes;
    int64_t asked_us;
  };
  std::vector<Pending> pending_;
  int channel_ = -1;
  bool simulated_ = false;
  int64_t last_due_us_ = 0;  // simulated clock: the last reply's time, to keep their order
  mutable std::mutex replies_mu_;
  DelayHistogram replies_;
};

}  // namespace sim
