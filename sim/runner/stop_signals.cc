/*
 * Receives the stop signals as data on a descriptor, on a thread that sleeps in poll(), so that
 * ordinary code can run in answer to them. The first only raises a flag that the run's loop reads;
 * the second cleans up and exits from this thread. The eventfd wakes the thread when the object
 * goes.
 */
#include "sim/runner/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sim/files/cleanup.h"

namespace sim {

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void say(const char* text) {
  [[maybe_unused]] ssize_t n = ::write(2, text, std::strlen(text));
}

}  // namespace

StopSignals::StopSignals() {
  sigset_t set = stop_set();
  // signalfd delivers only blocked signals; left unblocked, they would take their default action
  // and kill the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  quit_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || quit_fd_ < 0) {
    // Nothing to read them with: they keep their default action.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  thread_ = std::thread(&StopSignals::watch, this);
}

StopSignals::~StopSignals() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(quit_fd_, &one, sizeof one);
    // Joined before the descriptors are closed, since the thread still polls them.
    thread_.join();
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (quit_fd_ >= 0) ::close(quit_fd_);
}

void StopSignals::watch() {
  for (;;) {
    pollfd p[2] = {{signal_fd_, POLLIN, 0}, {quit_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents || !(p[0].revents & POLLIN)) return;
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) != sizeof info) continue;
    // exchange() returns the old value: false for the first signal, which goes back to waiting,
    // true for the second.
    if (!stop_.exchange(true)) continue;
    clean_up_now();
    // Typing passed on to the program leaves our standard input non-blocking,
    // a state the shell shares.
    int flags = ::fcntl(0, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(0, F_SETFL, flags & ~O_NONBLOCK);
    say("\nrobot-sim: ended at once by a second signal: the program killed, its temporary "
        "folders removed, the records not written or not whole\n");
    // _exit runs no destructors, so the cleanup and the terminal's state are dealt with above.
    // SIGINT (2) gives status 130.
    _exit(128 + static_cast<int>(info.ssi_signo));
  }
}

}  // namespace sim
