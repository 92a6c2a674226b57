// Sleeps each way the C and C++ libraries offer and prints how long each
// took on the monotonic clock; a sleep given a bad time prints its error.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "tests/clock/probes/probe.h"

using probe::now_ns;

namespace {

std::atomic<bool> long_sleep_over{false};

// Sleeps for the longest time a timespec holds: it never wakes in a run.
void* sleep_for_ever(void*) {
  timespec t{};
  t.tv_sec = std::numeric_limits<time_t>::max();
  nanosleep(&t, nullptr);
  long_sleep_over = true;
  return nullptr;
}

template <class F>
void measure(const char* what, F sleep) {
  int64_t t0 = now_ns();
  sleep();
  printf("%s: %" PRId64 " ns\n", what, now_ns() - t0);
}

}  // namespace

int main() {
  probe::start();
  pthread_t sleeper;
  if (pthread_create(&sleeper, nullptr, sleep_for_ever, nullptr) != 0) return 2;

  measure("usleep(250000)", [] { usleep(250000); });
  measure("nanosleep 1.5 s", [] {
    timespec t = probe::ts_of(1500000000LL);
    nanosleep(&t, nullptr);
  });
  measure("sleep(2)", [] { sleep(2); });
  measure("clock_nanosleep monotonic, relative 0.75 s", [] {
    timespec t = probe::ts_of(750000000LL);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
  });
  measure("std::this_thread::sleep_for 300 ms",
          [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });

  int64_t due = now_ns() + 1250000000LL;
  timespec at = probe::ts_of(due);
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  printf("clock_nanosleep monotonic, absolute +1.25 s: woke %" PRId64 " ns after it\n",
         now_ns() - due);
  // 2027-01-01T00:00:10Z on the calendar.
  timespec calendar = probe::ts_of(1798761610LL * 1000000000LL);
  clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &calendar, nullptr);
  probe::print_calendar("clock_nanosleep calendar, absolute 2027-01-01T00:00:10Z: woke at",
                        now_ns(CLOCK_REALTIME));

  // Bad times: refused as the kernel refuses them.
  timespec too_many_ns = {0, 1000000000L}, negative = {-1, 0};
  errno = 0;
  int r = nanosleep(&too_many_ns, nullptr);
  printf("nanosleep {0, 1000000000}: %d %s\n", r, strerror(errno));
  errno = 0;
  r = nanosleep(&negative, nullptr);
  printf("nanosleep {-1, 0}: %d %s\n", r, strerror(errno));
  printf("clock_nanosleep {0, 1000000000}: %s\n",
         strerror(clock_nanosleep(CLOCK_MONOTONIC, 0, &too_many_ns, nullptr)));
  printf("clock_nanosleep {-1, 0}: %s\n",
         strerror(clock_nanosleep(CLOCK_MONOTONIC, 0, &negative, nullptr)));

  printf("the longest nanosleep still sleeps: %s\n", long_sleep_over ? "no" : "yes");
  return 0;
}
