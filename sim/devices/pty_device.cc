/*
 * Runs an emulated serial device on the master side of a pseudo-terminal whose other side a
 * program opens by path. On the real clock a thread in serve() polls for input, open and close
 * notifications and due replies; on a simulated clock the scheduler calls settle() and delayed
 * replies become clock events. Either way input passes through drain_input to on_input and replies
 * leave through send, which both report byte counts to the clock. A derived class calls start()
 * once it is built and stop() before its members go.
 */
#include "sim/devices/pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/clock/clock.h"

namespace sim {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

LineSettings LineSettings::of(const termios& tio) {
  LineSettings s;
  s.ispeed = cfgetispeed(&tio);
  s.ospeed = cfgetospeed(&tio);
  // Raw here means 8 data bits, no parity, receiver on, and no line editing, echo, signals, output
  // processing, byte translation or XON/XOFF on output. Stop bits and VMIN/VTIME are not looked
  // at.
  s.raw = (tio.c_cflag & (CSIZE | PARENB)) == CS8 && (tio.c_cflag & CREAD) != 0 &&
          (tio.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (tio.c_oflag & OPOST) == 0 &&
          (tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK)) == 0;
  return s;
}

PtyDevice::PtyDevice(std::string name, Line line) : line_(line), name_(std::move(name)) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) fail("unlockpt");
  char path[64];
  if (ptsname_r(master_, path, sizeof path) != 0) fail("ptsname");
  terminal_path_ = path;
  // The device keeps its own hold on the terminal side. Without it, reads on the master would fail
  // with EIO whenever the program had the line closed.
  terminal_ = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0) fail("open " + terminal_path_);
  if (!set_start_settings(terminal_)) fail("line settings of " + terminal_path_);
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ < 0) fail("inotify_init1");
  // The watch is added after the device's own open above, which therefore never counts as one by
  // the program.
  if (inotify_add_watch(notify_, path, IN_OPEN | IN_CLOSE) < 0) fail("inotify_add_watch");
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) fail("eventfd");
  int flags = fcntl(master_, F_GETFL);
  // drain_input reads until nothing is left, so a blocking master would hang the serving thread
  // there.
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  Clock& clock = Clock::get();
  simulated_ = clock.simulated();
  if (simulated_) channel_ = clock.add_channel(terminal_);
}

PtyDevice::~PtyDevice() {
  // The thread polls these descriptors, so it has to end before they are closed.
  stop();
  for (int fd : {master_, terminal_, notify_, wake_})
    if (fd >= 0) ::close(fd);
}

void PtyDevice::start() {
  if (simulated_) {
    // The clock's scheduler serves the device between the program's turns.
    Clock::get().on_settle([this](bool ready) { return settle(ready); }, {master_, notify_});
    return;
  }
  // Set before the thread starts, or serve() could find it false and return at once.
  running_ = true;
  thread_ = std::thread([this] {
    // Named after the device, so top -H and /proc tell the emulators apart.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    serve();
  });
}

void PtyDevice::stop() {
  // The exchange lets one call do the work and makes repeats harmless: derived destructors call
  // stop() and the base destructor calls it again.
  if (!running_.exchange(false)) return;
  wake();
  if (thread_.joinable()) thread_.join();
}

void PtyDevice::wake() {
  uint64_t one = 1;
  // The eventfd keeps its count until it is read, so a wake that comes before the thread reaches
  // ppoll is not lost.
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

bool PtyDevice::set_start_settings(int fd) const {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  if (line_ == Line::Raw) {
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
  } else {
    // With echo on, the terminal would send the device's own replies back to the master, and they
    // would be taken for requests from the program.
    tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE);
  }
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

LineSettings PtyDevice::line_settings() const {
  termios tio{};
  // Settings belong to the terminal, not to a descriptor, so what the program sets on its own
  // handle is visible through terminal_.
  tcgetattr(terminal_, &tio);
  return LineSettings::of(tio);
}

int PtyDevice::pending_for_program() const {
  int n = 0;
  if (ioctl(terminal_, FIONREAD, &n) != 0) return -1;
  return n;
}

void PtyDevice::discard_unread() {
  if (simulated_) {
    // What is on its way goes too, and the program is not left counting on it.
    uint64_t unread = Clock::get().unread_by_program(channel_);
    // Real time, even under a simulated clock, because the kernel moves the bytes in real time.
    // Flushing before all counted bytes have arrived would let the rest turn up afterwards.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (pending_for_program() >= 0 && static_cast<uint64_t>(pending_for_program()) < unread &&
           std::chrono::steady_clock::now() < until)
      usleep(100);
    tcflush(terminal_, TCIFLUSH);
    Clock::get().flushed(channel_);
    return;
  }
  tcflush(terminal_, TCIFLUSH);
}

void PtyDevice::set_silent(bool silent) {
  // Changed before the note is logged, so whoever waits for the note already sees the new state.
  silent_ = silent;
  log_.add(LogEntry::Kind::Note, {}, silent ? "board silent" : "board answers again");
  on_silence_changed();
}

bool PtyDevice::hang_up() {
  bool done = hang_up_line();
  log_.add(LogEntry::Kind::Note, {}, done ? "line hung up" : "hang-up refused");
  return done;
}

bool PtyDevice::hang_up_line() {
  int fresh = -1;
  if (ioctl(terminal_, TIOCVHANGUP) != 0) return false;
  // Raised before the open, because its notification may be handled on the serving thread before
  // this call returns. read_notifications then leaves this open out of the program's count.
  own_opens_ += 1;
  fresh = ::open(terminal_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fresh < 0) {
    own_opens_ -= 1;
    return false;
  }
  set_start_settings(fresh);
  // The hung-up hold is replaced in place, so terminal_ stays valid for
  // readers on other threads.
  own_closes_ += 1;
  // Replacing terminal_ drops the last reference to the old hold and causes the one close counted
  // above. Closing fresh causes none, as terminal_ still refers to the same open file.
  dup3(fresh, terminal_, O_CLOEXEC);
  ::close(fresh);
  if (simulated_) {
    // Bytes on the dead line are lost both ways, and a read waiting on it
    // ends as the kernel ends it.
    Clock::get().flushed(channel_);
    Clock::get().taken(channel_, Clock::get().untaken(channel_));
    Clock::get().wake_readers(channel_);
  }
  return true;
}

bool PtyDevice::wait_opens(int n, std::chrono::milliseconds timeout) const {
  // The log serves only to wake the waiter; the test is on the counter, which read_notifications
  // raises before it adds the entry. Clearing the log does not reset the counter.
  return log_.wait_until([&](const auto&) { return opens_.load() >= n; }, timeout);
}

bool PtyDevice::wait_closes(int n, std::chrono::milliseconds timeout) const {
  return log_.wait_until([&](const auto&) { return closes_.load() >= n; }, timeout);
}

void PtyDevice::send(const std::vector<uint8_t>& bytes) {
  // Logged before the first write, so the program's reaction cannot appear in the log ahead of the
  // bytes that caused it.
  log_.add(LogEntry::Kind::Sent, bytes);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The line is full because the program has not read yet: wait up to 10 ms for room, then try
      // again with what is left.
      if (errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 10);
        continue;
      }
      log_.add(LogEntry::Kind::Note, {}, std::string("send failed: ") + std::strerror(errno));
      return;
    }
    done += static_cast<size_t>(n);
    Clock::get().sent(channel_, static_cast<size_t>(n));
  }
}

void PtyDevice::note_reply(int64_t asked_us) {
  int64_t now = now_us();
  std::lock_guard<std::mutex> lock(replies_mu_);
  replies_.add(now - asked_us);
}

DelayHistogram PtyDevice::reply_delays() const {
  std::lock_guard<std::mutex> lock(replies_mu_);
  return replies_;
}

// Replies leave in the order they were queued, whatever their delays. If one is due at 5000,
// another queued at 1000 with a delay of 2000 is moved from 3000 to 5000. A negative asked_us
// keeps the reply out of the delay histogram.
void PtyDevice::send_later(std::vector<uint8_t> bytes, int64_t delay_us, int64_t asked_us) {
  if (simulated_) {
    int64_t due = std::max(now_us() + std::max<int64_t>(0, delay_us), last_due_us_);
    last_due_us_ = due;
    Clock::get().at(due, [this, bytes = std::move(bytes), asked_us] {
      send(bytes);
      if (asked_us >= 0) note_reply(asked_us);
    });
    return;
  }
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    int64_t due = now_us() + std::max<int64_t>(0, delay_us);
    if (!pending_.empty()) due = std::max(due, pending_.back().due_us);
    pending_.push_back(Pending{due, std::move(bytes), asked_us});
  }
  // The thread may be sleeping with no timeout or a longer one, so it must work out its wait
  // again.
  wake();
}

void PtyDevice::flush_due(int64_t now) {
  std::vector<Pending> due;
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    auto it = pending_.begin();
    while (it != pending_.end() && it->due_us <= now) ++it;
    // Due times never decrease along the queue, so the due replies are a prefix. They are moved
    // out under the lock and sent without it, as send may wait for room while other threads queue
    // more.
    due.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(it));
    pending_.erase(pending_.begin(), it);
  }
  for (auto& p : due) {
    send(p.bytes);
    if (p.asked_us >= 0) note_reply(p.asked_us);
  }
}

bool PtyDevice::read_notifications() {
  alignas(inotify_event) char buf[4096];
  bool any = false;
  for (;;) {
    ssize_t n = ::read(notify_, buf, sizeof buf);
    if (n <= 0) return any;
    any = true;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // Opens by the device itself are told apart by number alone, so the first open seen while
      // own_opens_ is above zero is taken as its own.
      if ((ev->mask & IN_OPEN) && own_opens_ > 0) {
        --own_opens_;
      } else if (ev->mask & IN_OPEN) {
        ++opens_;
        log_.add(LogEntry::Kind::Open);
        on_open();
      }
      if ((ev->mask & IN_CLOSE) && own_closes_ > 0) {
        --own_closes_;
      } else if (ev->mask & IN_CLOSE) {
        // What the program wrote before closing belongs before the close.
        drain_input();
        ++closes_;
        log_.add(LogEntry::Kind::Close);
        on_close();
      }
      // Events vary in size: the name that may follow the fixed part has to be stepped over too.
      p += sizeof(inotify_event) + ev->len;
    }
  }
}

// Hands on at most 512 bytes at a time and ignores request boundaries, so on_input must join
// requests split between calls.
size_t PtyDevice::drain_input() {
  uint8_t buf[512];
  size_t total = 0;
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
    Clock::get().taken(channel_, static_cast<size_t>(n));
    on_input(buf, static_cast<size_t>(n));
  }
}

bool PtyDevice::settle(bool ready) {
  Clock& clock = Clock::get();
  bool did = false;
  if (ready || clock.untaken(channel_) > 0) did = take_input();
  if (on_settle()) did = true;
  return did;
}

// Goes on until the clock counts no byte from the program as still under way, so everything
// written so far has been handled when it returns, unless the one-second limit ends the wait.
bool PtyDevice::take_input() {
  bool did = read_notifications();
  Clock& clock = Clock::get();
  // A terminal hands the program's bytes over a moment after its write: the
  // count says how many are still to come.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (drain_input() > 0) did = true;
    if (clock.untaken(channel_) == 0) break;
    if (std::chrono::steady_clock::now() > until) {
      log_.add(LogEntry::Kind::Note, {}, "bytes counted on their way never came");
      // Writes the missing bytes off as taken; otherwise the count would stay above zero and each
      // later settle would wait out the full second again.
      clock.taken(channel_, clock.untaken(channel_));
      break;
    }
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, 1);
  }
  return did;
}

void PtyDevice::serve() {
  int64_t last_tick = now_us();
  while (running_) {
    // To the microsecond: a reply due in 1.5 ms must not wait for 2.
    int64_t timeout_us = tick_ms() < 0 ? -1 : int64_t{tick_ms()} * 1000;
    {
      std::lock_guard<std::mutex> lock(pending_mu_);
      if (!pending_.empty()) {
        int64_t wait_us = std::max<int64_t>(0, pending_.front().due_us - now_us());
        timeout_us = timeout_us < 0 ? wait_us : std::min(timeout_us, wait_us);
      }
    }
    // Splits microseconds into seconds and nanoseconds: 1500 becomes 0 s and 1,500,000 ns. When no
    // timeout applies, a null pointer is passed instead.
    timespec timeout{static_cast<time_t>(timeout_us / 1'000'000),
                     static_cast<long>(timeout_us % 1'000'000) * 1000};
    pollfd fds[3] = {{master_, POLLIN, 0}, {notify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int rc = ppoll(fds, 3, timeout_us < 0 ? nullptr : &timeout, nullptr);
    // An interrupted wait is not an error: the revents fields are still zero, so the round handles
    // only due replies and ticks.
    if (rc < 0 && errno != EINTR) break;
    if (fds[2].revents & POLLIN) {
      uint64_t v;
      // One read resets the counter, however many wakes have piled up.
      [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
    }
    // Opens are handled before data, so a request is never logged before the
    // open that made it possible.
    if (fds[1].revents & POLLIN) read_notifications();
    if (fds[0].revents & POLLIN) drain_input();
    int64_t now = now_us();
    flush_due(now);
    // tick_ms() is a minimum spacing and missed ticks are not made up: with 10, a round at 16 ms
    // ticks once and the next tick is due no earlier than 26 ms.
    if (tick_ms() >= 0 && now - last_tick >= int64_t{tick_ms()} * 1000) {
      last_tick = now;
      on_tick();
    }
  }
}

}  // namespace sim
