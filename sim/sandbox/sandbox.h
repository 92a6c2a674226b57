// Runs one program, unchanged, with a private /dev whose device paths lead to
// emulators, in a fresh working directory, with scripted standard input.
//
//   sim::MotorController left, right;
//   sim::Sandbox box;
//   box.attach("/dev/kebO0", left);
//   box.attach("/dev/kebO1", right);
//   box.input("r\n");
//   sim::RunResult r = box.run("motor_bench");
//   EXPECT_EQ(r.status, 0);
//
// See sim/sandbox/README.md.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/devices/pty_device.h"

namespace sim {

struct ChannelReader;

struct RunResult {
  int status = -1;         // exit status 0-255, or 128 + signal number
  bool signaled = false;   // ended by a signal
  bool timed_out = false;  // killed by the sandbox after the time-out
  std::string out;         // standard output
  std::string err;         // standard error
  // Files the program still had open when it ended (with fds_at_exit set):
  // the targets of its descriptors, device files under their /dev names.
  std::vector<std::string> open_at_exit;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // --- the private /dev -----------------------------------------------------
  // `dev_path` is a path under /dev, for example "/dev/kebO0".
  void attach(const std::string& dev_path, const PtyDevice& device);
  // A device file that exists but cannot be opened (EACCES).
  void make_unopenable(const std::string& dev_path);
  // A device file whose open fails for another reason (EISDIR).
  void make_broken(const std::string& dev_path);
  // Removes a device file; may be called while the program runs (unplug).
  void remove(const std::string& dev_path);

  // --- the working directory -------------------------------------------------
  const std::string& workdir() const { return workdir_; }
  void write_file(const std::string& name, const std::string& content);
  std::string read_file(const std::string& name) const;
  bool file_exists(const std::string& name) const;

  // --- the environment -------------------------------------------------------
  // Directories put in front of PATH (the stand-in commands).
  void prepend_path(const std::string& dir);
  void set_env(const std::string& name, const std::string& value);
  // What the stand-in commands recorded, one call a line (sim/tools/README.md).
  std::string tools_log() const;
  // Switches a fault of the stand-in commands on or off while the program
  // runs: "camera_hang", "disk_full" (sim/tools/README.md).
  void set_tool_fault(const std::string& name, bool on);
  // Keep the list of open descriptors at exit (traces the program).
  void record_fds_at_exit(bool on) { fds_at_exit_ = on; }
  // The program runs under a tracer of the test's (strace): the leak checker,
  // which must trace the program itself, cannot run and is switched off.
  void run_traced() { env_["ASAN_OPTIONS"] += ":detect_leaks=0"; }

  // --- standard input ---------------------------------------------------------
  // Steps run in order: text sent at once, or once `after` has appeared on
  // standard output or standard error (counted from the previous match).
  // Standard input is closed after the last step unless keep_input_open().
  void input(const std::string& text);
  void input_after(const std::string& after, const std::string& text);
  void keep_input_open() { keep_input_open_ = true; }
  // While the program runs: types `text` now, after the script's steps so
  // far (an operator at the keyboard). False once standard input is closed.
  bool write_input(const std::string& text);
  // On the simulated clock, once started: the program's threads waiting to
  // read standard input, the one that takes the next line first.
  std::vector<ChannelReader> input_readers() const;

  // --- running ----------------------------------------------------------------
  // `program` is a name under the build's bin directory or a path.
  void start(const std::string& program, const std::vector<std::string>& args = {});
  // Waits for the end; kills the program (and what it started) on time-out.
  RunResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  RunResult run(const std::string& program,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // While running: wait until `text` appears on standard output.
  bool wait_for_output(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string output() const;
  // How much of standard output and of standard error has come so far.
  std::pair<size_t, size_t> output_sizes() const;
  // Standard output and standard error as they came, interleaved, from
  // byte `from` on.
  std::string combined_output(size_t from = 0) const;
  // Sends a signal to the running program.
  void signal(int sig);
  bool running() const;

  static std::string bin_dir();

  // The file a device path ("/dev/<name>") is in the private /dev.
  std::string dev_file(const std::string& dev_path) const;

 private:
  void supervise(std::string program, std::vector<std::string> args);
  void pump_output(int out_fd, int err_fd);
  bool read_output(bool wait);
  bool output_backs_up();
  static constexpr int kBacksUpBytes = 32768;  // of a pipe's 64 KiB
  void feed_input(int in_fd);

  std::string root_;
  std::string devdir_;
  std::string workdir_;
  std::vector<std::string> path_prefix_;
  std::map<std::string, std::string> env_;
  bool fds_at_exit_ = false;
  bool keep_input_open_ = false;
  bool own_ptmx_ = false;  // /dev/ptmx is a node of the private /dev

  struct Step {
    std::string after;
    std::string text;
  };
  std::vector<Step> steps_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_, both_;
  std::mutex in_mu_;  // the writers of standard input
  std::mutex pump_mu_;  // the readers of the program's output
  pollfd pump_fds_[2] = {{-1, 0, 0}, {-1, 0, 0}};
  int pump_open_ = 0;
  bool simulated_ = false;  // the program lives on the simulated clock
  int stdin_channel_ = -1;
  int in_fd_ = -1;
  bool started_ = false;
  bool done_ = false;
  // A killed program gets this long to end, and its pipes this long to
  // give their rest once it has ended.
  static constexpr std::chrono::seconds kKillGrace{5};
  static constexpr std::chrono::seconds kDrain{2};
  static constexpr int kPollMs = 100;
  std::atomic<bool> ended_{false};    // the program has ended
  std::atomic<bool> abandon_{false};  // stop waiting for a program not ended by SIGKILL
  pid_t pid_ = -1;
  RunResult result_;
  std::thread supervisor_;
};

}  // namespace sim
