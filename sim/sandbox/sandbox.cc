#include "sim/sandbox/sandbox.h"

#include "sim/build_dirs.h"
#include "sim/clock/clock.h"
#include "sim/files/cleanup.h"
#include "sim/files/read_file.h"
#include "sim/sandbox/child.h"
#include "sim/sandbox/emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sim {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("sandbox: " + what + ": " + std::strerror(errno));
}

}  // namespace

Sandbox::Sandbox() {
  root_ = make_temp_folder("sandbox.");
  devdir_ = root_ + "/dev";
  workdir_ = root_ + "/work";
  fs::create_directories(devdir_ + "/pts");
  fs::create_directories(devdir_ + "/shm");
  fs::create_directories(workdir_);
  // The private /dev gets a ptmx node of its own where it may: the kernel
  // finds the pts directory beside the node opened, which a bound copy of the
  // machine's node does not have, so new terminals (a terminal for the
  // program) could not be made. Without the right to make nodes, the copy.
  std::string ptmx = devdir_ + "/ptmx";
  own_ptmx_ =
      mknod(ptmx.c_str(), S_IFCHR | 0666, makedev(5, 2)) == 0 && chmod(ptmx.c_str(), 0666) == 0;
  for (const char* node : kDevNodes)
    if (!own_ptmx_ || std::strcmp(node, "ptmx") != 0) std::ofstream(devdir_ + "/" + node);
  fs::create_symlink("/proc/self/fd", devdir_ + "/fd");
  fs::create_symlink("/proc/self/fd/0", devdir_ + "/stdin");
  fs::create_symlink("/proc/self/fd/1", devdir_ + "/stdout");
  fs::create_symlink("/proc/self/fd/2", devdir_ + "/stderr");
  // Writes to a program that has already ended must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env_[name] = v;
  // In a sanitizer build the program is checked for leaks as it ends, and
  // every finding ends it with a status of the checkers' own: their default is 1,
  // which the programs use themselves (the heading service's failures), so a
  // leak would pass for the expected status. Options given outside come
  // after these and win.
  for (auto [name, ours] : {std::pair{"ASAN_OPTIONS", "detect_leaks=1:exitcode=23"},
                            std::pair{"UBSAN_OPTIONS", "exitcode=23"}}) {
    std::string& options = env_[name];
    options = ours + (options.empty() ? "" : ":" + options);
  }
  env_["HOME"] = workdir_;
  env_["SIM_TOOLS_LOG"] = root_ + "/tools.log";
  fs::create_directories(root_ + "/tool_faults");
  env_["SIM_TOOL_FAULTS"] = root_ + "/tool_faults";
  env_["LANG"] = "C.UTF-8";
}

Sandbox::~Sandbox() {
  if (started_) {
    if (running()) signal(SIGKILL);
    wait(std::chrono::seconds(5));
  }
  remove_temp_folder(root_);
}

std::string Sandbox::bin_dir() {
  return build::kBinDir;
}

std::string Sandbox::dev_file(const std::string& dev_path) const {
  const std::string prefix = "/dev/";
  if (dev_path.rfind(prefix, 0) != 0 || dev_path.size() == prefix.size() ||
      dev_path.find('/', prefix.size()) != std::string::npos ||
      dev_path.find("..") != std::string::npos)
    throw std::invalid_argument("sandbox: not a device path: " + dev_path);
  return devdir_ + "/" + dev_path.substr(prefix.size());
}

void Sandbox::attach(const std::string& dev_path, const PtyDevice& device) {
  std::string file = dev_file(dev_path);
  std::error_code ec;
  fs::remove_all(file, ec);
  fs::create_symlink(device.terminal_path(), file);
}

void Sandbox::make_unopenable(const std::string& dev_path) {
  std::string file = dev_file(dev_path);
  std::error_code ec;
  fs::remove_all(file, ec);
  std::ofstream(file).close();
  if (chmod(file.c_str(), 0) != 0) fail("chmod " + file);
}

void Sandbox::make_broken(const std::string& dev_path) {
  std::string file = dev_file(dev_path);
  std::error_code ec;
  fs::remove_all(file, ec);
  fs::create_directory(file);
}

void Sandbox::remove(const std::string& dev_path) {
  std::error_code ec;
  fs::remove_all(dev_file(dev_path), ec);
}

void Sandbox::write_file(const std::string& name, const std::string& content) {
  std::ofstream f(workdir_ + "/" + name, std::ios::binary);
  f << content;
  if (!f) throw std::runtime_error("sandbox: cannot write " + name);
}

std::string Sandbox::read_file(const std::string& name) const {
  return sim::read_file(workdir_ + "/" + name).value_or("");
}

bool Sandbox::file_exists(const std::string& name) const {
  return fs::exists(workdir_ + "/" + name);
}

void Sandbox::prepend_path(const std::string& dir) {
  path_prefix_.push_back(dir);
}

std::string Sandbox::tools_log() const {
  return sim::read_file(root_ + "/tools.log").value_or("");
}

void Sandbox::set_tool_fault(const std::string& name, bool on) {
  std::string flag = root_ + "/tool_faults/" + name;
  if (on) {
    std::ofstream(flag).close();
  } else {
    std::error_code ec;
    fs::remove(flag, ec);
  }
}

void Sandbox::set_env(const std::string& name, const std::string& value) {
  env_[name] = value;
}

void Sandbox::input(const std::string& text) {
  steps_.push_back(Step{"", text});
}

void Sandbox::input_after(const std::string& after, const std::string& text) {
  steps_.push_back(Step{after, text});
}

void Sandbox::start(const std::string& program, const std::vector<std::string>& args) {
  if (started_) throw std::logic_error("sandbox: one run per sandbox");
  std::string path = program.find('/') == std::string::npos ? bin_dir() + "/" + program : program;
  path = program_from_build(path);
  if (access(path.c_str(), X_OK) != 0) fail("cannot run " + path);
  exec_argv(path);  // a program that needs an emulator it cannot have fails here
  // Started only once a supervisor runs: the destructor waits for it.
  started_ = true;
  {
    std::unique_lock<std::mutex> lock(mu_);
    supervisor_ = std::thread([this, path, args] { supervise(path, args); });
    // start() returns once the program runs, so signal() has a target.
    cv_.wait(lock, [this] { return pid_ > 0 || done_; });
  }
}

RunResult Sandbox::run(const std::string& program, std::chrono::milliseconds timeout) {
  start(program);
  return wait(timeout);
}

RunResult Sandbox::wait(std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
      result_.timed_out = true;
      if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
      }
      if (!cv_.wait_for(lock, kKillGrace, [this] { return done_; })) {
        // Not even killed (a process the kernel holds): the supervisor stops
        // waiting for it, and the sandbox goes without its status.
        abandon_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, kKillGrace, [this] { return done_; });
      }
    }
  }
  if (supervisor_.joinable()) supervisor_.join();
  std::lock_guard<std::mutex> lock(mu_);
  return result_;
}

bool Sandbox::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return out_.find(text) != std::string::npos; });
}

std::string Sandbox::output() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::pair<size_t, size_t> Sandbox::output_sizes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {out_.size(), err_.size()};
}

std::string Sandbox::combined_output(size_t from) const {
  std::lock_guard<std::mutex> lock(mu_);
  return from < both_.size() ? both_.substr(from) : std::string();
}

std::vector<ChannelReader> Sandbox::input_readers() const {
  return simulated_ ? Clock::get().readers(stdin_channel_) : std::vector<ChannelReader>{};
}

bool Sandbox::write_input(const std::string& text) {
  std::lock_guard<std::mutex> lock(in_mu_);
  size_t done = 0;
  while (in_fd_ >= 0 && done < text.size()) {
    ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    Clock::get().sent(stdin_channel_, static_cast<size_t>(n));
  }
  return in_fd_ >= 0;
}

void Sandbox::signal(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  if (pid_ > 0 && !done_) ::kill(pid_, sig);
}

bool Sandbox::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  // On the simulated clock the program has ended at the instant the clock
  // saw its process gone, however long this process takes to collect it.
  if (simulated_ && pid_ > 0 && Clock::get().ended(pid_)) return false;
  return started_ && !done_;
}

// Reads what is there on the program's output pipes (at most one read each);
// true if it read something. A pipe at its end is closed.
bool Sandbox::read_output(bool wait) {
  std::lock_guard<std::mutex> reading(pump_mu_);
  if (pump_open_ == 0) return false;
  int ready = poll(pump_fds_, 2, wait ? kPollMs : 0);
  if (ready <= 0) return false;
  char buf[4096];
  bool got = false;
  for (int i = 0; i < 2; ++i) {
    if (pump_fds_[i].fd < 0 || !(pump_fds_[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(pump_fds_[i].fd, buf, sizeof buf);
    if (n <= 0) {
      ::close(pump_fds_[i].fd);
      pump_fds_[i].fd = -1;
      --pump_open_;
      continue;
    }
    got = true;
    {
      std::lock_guard<std::mutex> lock(mu_);
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      both_.append(buf, static_cast<size_t>(n));
    }
    cv_.notify_all();
  }
  return got;
}

bool Sandbox::output_backs_up() {
  std::lock_guard<std::mutex> reading(pump_mu_);
  for (const auto& f : pump_fds_) {
    int queued = 0;
    if (f.fd >= 0 && ::ioctl(f.fd, FIONREAD, &queued) == 0 && queued > kBacksUpBytes) return true;
  }
  return false;
}

void Sandbox::pump_output(int out_fd, int err_fd) {
  {
    std::lock_guard<std::mutex> reading(pump_mu_);
    pump_fds_[0] = {out_fd, POLLIN, 0};
    pump_fds_[1] = {err_fd, POLLIN, 0};
    pump_open_ = 2;
  }
  std::optional<std::chrono::steady_clock::time_point> drain_until;
  for (;;) {
    {
      std::lock_guard<std::mutex> reading(pump_mu_);
      if (pump_open_ == 0 || abandon_) break;
    }
    // Once the program has ended, whatever it left behind outside its
    // process group may hold the pipes open: their rest is awaited only so long.
    if (ended_ && !drain_until) drain_until = std::chrono::steady_clock::now() + kDrain;
    if (drain_until && std::chrono::steady_clock::now() > *drain_until) break;
    // On the simulated clock the clock's turns read the output, so that
    // what the program printed at an instant is all seen at that instant.
    // A pipe nearly full is read at once all the same: a program that prints
    // a lot at one instant would otherwise wait in its write for good.
    if (simulated_ && Clock::get().running()) {
      if (!output_backs_up()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      else read_output(false);
      continue;
    }
    read_output(true);
  }
  std::lock_guard<std::mutex> reading(pump_mu_);
  for (auto& f : pump_fds_)
    if (f.fd >= 0) ::close(f.fd);
  pump_fds_[0].fd = pump_fds_[1].fd = -1;
  pump_open_ = 0;
}

void Sandbox::feed_input(int in_fd) {
  size_t search_from = 0;
  for (const Step& step : steps_) {
    if (!step.after.empty()) {
      std::unique_lock<std::mutex> lock(mu_);
      size_t at = std::string::npos;
      cv_.wait(lock, [&] {
        at = both_.find(step.after, search_from);
        return at != std::string::npos || done_ || abandon_;
      });
      if (at == std::string::npos) break;
      search_from = at + step.after.size();
    }
    write_input(step.text);
  }
  if (keep_input_open_) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return done_ || abandon_; });
  }
  std::lock_guard<std::mutex> lock(in_mu_);
  ::close(in_fd);
  in_fd_ = -1;
}

namespace {



// The path `file` under `devdir` whose link leads to the same terminal, as
// "/dev/<name>"; `file` itself if none does.
std::string dev_name(const std::string& devdir, const std::string& file) {
  for (const auto& entry : fs::directory_iterator(devdir)) {
    std::error_code ec;
    if (!entry.is_symlink(ec)) continue;
    auto target = fs::read_symlink(entry.path(), ec).string();
    auto pos = target.find("/pts/");
    if (pos != std::string::npos && file.size() >= target.size() - pos &&
        file.compare(file.size() - (target.size() - pos), std::string::npos, target, pos) == 0)
      return "/dev/" + entry.path().filename().string();
  }
  return file;
}

// The program's end into `result`: its status, what it printed and the
// descriptors it held, device terminals under the /dev names leading to them.
void collect(RunResult& result, int status, const std::string& out, const std::string& err,
             std::vector<std::string> at_exit, const std::string& devdir) {
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.status = 128 + WTERMSIG(status);
  }
  result.out = out;
  result.err = err;
  for (auto& f : at_exit) f = dev_name(devdir, f);
  result.open_at_exit = at_exit;
}

}  // namespace

void Sandbox::supervise(std::string program, std::vector<std::string> args) {
  auto finish_early = [this](const char* err) {
    std::lock_guard<std::mutex> lock(mu_);
    result_.err = err;
    done_ = true;
    cv_.notify_all();
  };
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0)
    return finish_early("sandbox: pipe failed");
  Clock& clock = Clock::get();
  simulated_ = clock.simulated();
  if (simulated_) {
    // The program, and everything it starts, lives on the simulated clock.
    for (const auto& [name, value] : clock.environment()) env_[name] = value;
    std::string& asan = env_["ASAN_OPTIONS"];
    asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    stdin_channel_ = clock.add_channel(in_pipe[1]);
    clock.on_settle(
        [this](bool ready) {
          bool any = false;
          while (ready && read_output(false)) any = true;
          return any;
        },
        {out_pipe[0], err_pipe[0]});
    clock.expect_program();
  }
  ChildPlan plan(exec_argv(program, args), child_environment(env_, path_prefix_, fds_at_exit_));
  plan.use_dev(devdir_, own_ptmx_);
  plan.work = workdir_;
  plan.trace = fds_at_exit_;
  plan.in_fd = in_pipe[0];
  plan.out_fd = out_pipe[1];
  plan.err_fd = err_pipe[1];

  pid_t pid = fork();
  if (pid == 0) run_child(plan);
  if (pid > 0) {
    setpgid(pid, pid);  // the child's own call may come later
    track_process_group(pid);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return finish_early("sandbox: fork failed");
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    pid_ = pid;
  }
  cv_.notify_all();

  std::thread pump([this, o = out_pipe[0], e = err_pipe[0]] { pump_output(o, e); });
  {
    std::lock_guard<std::mutex> lock(in_mu_);
    in_fd_ = in_pipe[1];
  }
  std::thread feeder([this, i = in_pipe[1]] { feed_input(i); });

  int status = 0;
  std::vector<std::string> at_exit;
  bool ended = wait_for_exit(pid, &status, abandon_, &at_exit);
  // Whatever the program started goes with it.
  kill(-pid, SIGKILL);
  untrack_process_group(pid);
  ended_ = true;
  pump.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended) {
      collect(result_, status, out_, err_, std::move(at_exit), devdir_);
    } else {
      result_.out = out_;
      result_.err = err_ + "sandbox: the program did not end when killed\n";
    }
    done_ = true;
  }
  cv_.notify_all();
  feeder.join();
}

}  // namespace sim
