// Test driver for the ultrasonic module's builds: runs one of its functions
// in the sandbox (the module opens /dev/ttyS0 itself) and prints the results.
//   uss_probe get C...     one request per channel: "C -> R in T us"
//   uss_probe gaps C...    the same, 100 ms apart
//   uss_probe all N        uss_read_all(N), then the slots
//   uss_probe thread N     uss_read_thread(N) until it ends, then its value
//   uss_probe cancel N MS  the thread, cancelled after MS milliseconds
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef USS_CONTROLLER_BUILD
#include "legacy/uss.h"
#define REQUEST uss_get
#else
#include "sensing/uss.h"
#define REQUEST uss_read
#endif

namespace {

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void print_slots() {
  std::printf("slots %d %d %d %d\n", uss[0].load(), uss[1].load(), uss[2].load(), uss[3].load());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (std::strcmp(argv[1], "get") == 0 || std::strcmp(argv[1], "gaps") == 0) {
    for (int i = 2; i < argc; ++i) {
      if (argv[1][1] == 'a' && i > 2) usleep(100000);
      int channel = std::atoi(argv[i]);
      int64_t t0 = now_us();
      int r = REQUEST(channel);
      std::printf("%d -> %d in %lld us\n", channel, r, static_cast<long long>(now_us() - t0));
    }
  } else if (std::strcmp(argv[1], "all") == 0) {
    int64_t t0 = now_us();
    uss_read_all(std::atoi(argv[2]));
    std::printf("took %lld us\n", static_cast<long long>(now_us() - t0));
    print_slots();
  } else if (std::strcmp(argv[1], "thread") == 0 || std::strcmp(argv[1], "cancel") == 0) {
    pthread_t t;
    intptr_t count = std::atoi(argv[2]);
    pthread_create(&t, nullptr, uss_read_thread, reinterpret_cast<void*>(count));
    if (argv[1][0] == 'c' && argc > 3) {
      usleep(static_cast<useconds_t>(std::atoi(argv[3])) * 1000);
      pthread_cancel(t);
    }
    void* value = nullptr;
    pthread_join(t, &value);
    // The thread's own exit value -1 is PTHREAD_CANCELED too.
    std::printf("ended with %ld\n", static_cast<long>(reinterpret_cast<intptr_t>(value)));
    print_slots();
  } else {
    return 2;
  }
  return 0;
}
