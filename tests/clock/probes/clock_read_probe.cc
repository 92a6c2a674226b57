// Waits 3.5 s from its start, then reads every clock a program may read and
// prints what each said; then computes for a while and prints how far the
// monotonic clock moved meanwhile.
#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "tests/clock/probes/probe.h"

namespace {

// Splits ns into whole seconds and a nine-digit remainder: 3500000000 prints as 3.500000000, and 5
// as 0.000000005.
void print_seconds(const char* what, int64_t ns) {
  printf("%s: %" PRId64 ".%09" PRId64 " s\n", what, static_cast<int64_t>(ns / 1000000000LL),
         static_cast<int64_t>(ns % 1000000000LL));
}

}  // namespace

int main() {
  probe::start();
  sleep(3);
  usleep(500000);

  // These two count from 1970 and so print as dates; the clocks in the table below do not, and
  // print as plain seconds.
  probe::print_calendar("CLOCK_REALTIME", probe::now_ns(CLOCK_REALTIME));
  probe::print_calendar("CLOCK_REALTIME_COARSE", probe::now_ns(CLOCK_REALTIME_COARSE));
  const struct {
    const char* name;
    clockid_t id;
  } clocks[] = {
      {"CLOCK_MONOTONIC", CLOCK_MONOTONIC},
      {"CLOCK_MONOTONIC_RAW", CLOCK_MONOTONIC_RAW},
      {"CLOCK_MONOTONIC_COARSE", CLOCK_MONOTONIC_COARSE},
      {"CLOCK_BOOTTIME", CLOCK_BOOTTIME},
      {"CLOCK_PROCESS_CPUTIME_ID", CLOCK_PROCESS_CPUTIME_ID},
      {"CLOCK_THREAD_CPUTIME_ID", CLOCK_THREAD_CPUTIME_ID},
  };
  for (const auto& c : clocks) print_seconds(c.name, probe::now_ns(c.id));
  clockid_t cpu;
  // Pid 0 means the calling process, so this id reads the same CPU time as
  // CLOCK_PROCESS_CPUTIME_ID, a little later.
  if (clock_getcpuclockid(0, &cpu) == 0) print_seconds("clock_getcpuclockid(0)", probe::now_ns(cpu));
  timespec none{};
  // Cleared so that the text printed below comes from this call and not from an earlier one.
  errno = 0;
  int r = clock_gettime(static_cast<clockid_t>(12345), &none);
  printf("clock_gettime of clock 12345: %d %s\n", r, strerror(errno));

  timeval tv{};
  gettimeofday(&tv, nullptr);
  printf("gettimeofday: %" PRId64 ".%06" PRId64 "\n", static_cast<int64_t>(tv.tv_sec),
         static_cast<int64_t>(tv.tv_usec));
  // Starts at 0, so a time() that ignored its argument would show as 0 beside the returned value.
  time_t t_arg = 0;
  time_t t = time(&t_arg);
  printf("time: %" PRId64 " (and %" PRId64 " through its argument)\n", static_cast<int64_t>(t),
         static_cast<int64_t>(t_arg));
  timespec raw{};
  // Enters the kernel directly, past the C library's clock_gettime() and any vDSO shortcut it
  // takes.
  syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &raw);
  print_seconds("syscall(SYS_clock_gettime, CLOCK_MONOTONIC)", probe::ns_of(raw));
  auto since_epoch = [](auto now) {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  };
  print_seconds("std::chrono::steady_clock", since_epoch(std::chrono::steady_clock::now()));
  probe::print_calendar("std::chrono::system_clock",
                        since_epoch(std::chrono::system_clock::now()));

  // Computing takes no simulated time, however long it takes the machine.
  int64_t t0 = probe::now_ns();
  // volatile makes the compiler carry out each load and store; without it the loop could be
  // dropped.
  volatile uint32_t x = 1;
  for (int i = 0; i < 50000000; ++i) x = x * 1664525u + 1013904223u;
  printf("50000000 steps of computing: %" PRId64 " ns\n", probe::now_ns() - t0);
  return 0;
}
