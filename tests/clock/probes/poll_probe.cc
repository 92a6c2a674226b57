// Waits in poll, ppoll, select and pselect on standard input (a terminal
// nobody types on) and on pipes of its own, and prints what each returned
// and how long it took; some pipes another thread writes to mid-wait, and
// one ends with the shell at its other end.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include "tests/clock/probes/probe.h"

using probe::now_ns;

namespace {

struct Later {
  int fd;
  int64_t after_ns;
};

void* write_later(void* p) {
  const Later* l = static_cast<const Later*>(p);
  timespec t = probe::ts_of(l->after_ns);
  nanosleep(&t, nullptr);
  if (write(l->fd, "x", 1) != 1) perror("write");
  return nullptr;
}

// Runs `wait` while another thread writes a byte to `fd` after `after_ns`;
// then takes the byte out again.
template <class F>
int with_write_later(int fd, int read_end, int64_t after_ns, F wait) {
  Later l{fd, after_ns};
  pthread_t writer;
  if (pthread_create(&writer, nullptr, write_later, &l) != 0) return -2;
  int r = wait();
  pthread_join(writer, nullptr);
  char c;
  if (read(read_end, &c, 1) != 1) perror("read");
  return r;
}

template <class F>
void measure(const char* what, F wait) {
  int64_t t0 = now_ns();
  int r = wait();
  printf("%s: %d ready after %" PRId64 " ns\n", what, r, now_ns() - t0);
}

}  // namespace

int main() {
  probe::start();
  int a[2], b[2];
  if (pipe(a) != 0 || pipe(b) != 0) return 2;

  measure("poll of no file, 250 ms", [] { return poll(nullptr, 0, 250); });
  measure("poll of standard input and a pipe, 1500 ms", [&] {
    pollfd fds[2] = {{0, POLLIN, 0}, {a[0], POLLIN, 0}};
    return poll(fds, 2, 1500);
  });
  measure("ppoll of a pipe, 0.75 s", [&] {
    pollfd fd = {a[0], POLLIN, 0};
    timespec t = probe::ts_of(750000000LL);
    sigset_t none;
    sigemptyset(&none);
    return ppoll(&fd, 1, &t, &none);
  });
  timeval left{};
  measure("select of standard input and a pipe, 1.25 s", [&] {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(0, &r);
    FD_SET(a[0], &r);
    left = {1, 250000};
    return select(a[0] + 1, &r, nullptr, nullptr, &left);
  });
  printf("select's time left: %" PRId64 ".%06" PRId64 "\n", static_cast<int64_t>(left.tv_sec),
         static_cast<int64_t>(left.tv_usec));
  measure("pselect of a pipe, 0.5 s", [&] {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(a[0], &r);
    timespec t = probe::ts_of(500000000LL);
    return pselect(a[0] + 1, &r, nullptr, nullptr, &t, nullptr);
  });

  // Something comes mid-wait: the wait ends at that instant.
  measure("poll of a pipe written to after 400 ms, 5000 ms", [&] {
    return with_write_later(a[1], a[0], 400000000LL, [&] {
      pollfd fd = {a[0], POLLIN, 0};
      return poll(&fd, 1, 5000);
    });
  });
  measure("poll of standard input and a pipe written to after 300 ms, 5000 ms", [&] {
    return with_write_later(a[1], a[0], 300000000LL, [&] {
      pollfd fds[2] = {{0, POLLIN, 0}, {a[0], POLLIN, 0}};
      return poll(fds, 2, 5000);
    });
  });
  measure("select of two pipes, the second written to after 200 ms, 5 s", [&] {
    return with_write_later(b[1], b[0], 200000000LL, [&] {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(a[0], &r);
      FD_SET(b[0], &r);
      timeval t = {5, 0};
      return select(b[0] + 1, &r, nullptr, nullptr, &t);
    });
  });
  // A pipe's other end goes with the process that held it.
  FILE* shell = popen("sleep 1", "r");
  if (shell == nullptr) return 2;
  measure("poll of standard input and the pipe from popen(\"sleep 1\"), 5000 ms", [&] {
    pollfd fds[2] = {{0, POLLIN, 0}, {fileno(shell), POLLIN, 0}};
    return poll(fds, 2, 5000);
  });
  pclose(shell);
  return 0;
}
