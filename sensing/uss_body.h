// The body of the ultrasonic module, shared by its three builds; each build
// fixes a UssBuild and defines the module's functions on top of this.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "sensing/serial_func.h"

namespace uss_body {

struct UssBuild {
  int no_echo;                 // range reported when the sensor heard no echo
  useconds_t thread_pause_us;  // pause after each request of the endless sweep
  bool printouts;              // the sweeps print what they store
};

constexpr useconds_t kSweepOncePauseUs = 50000;
constexpr int kSlots = 4;

// One request and reply on a freshly opened and configured line. `fd0` is the
// generation's descriptor variable of the line.
inline int request(int channel, const UssBuild& build, int& fd0) {
  if (static_cast<unsigned>(channel) > 4) return -1;
  // The channel goes out as a raw byte; channel 0 makes an empty text.
  char text[2] = {static_cast<char>(channel), '\0'};

  // A cancel in the middle would leave the line open and in our settings.
  int old_state;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
  fd0 = open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
  struct termios saved = {};
  set_serial_port(fd0, &saved);
  put_serial_string(fd0, text);
  int low = get_serial_char(fd0);
  int high = get_serial_char(fd0);
  if (fd0 >= 0) close_serial_port(fd0, &saved);
  // The number is closed; keeping it would invite a later close of whatever
  // file reuses it.
  fd0 = -1;
  pthread_setcancelstate(old_state, nullptr);

  if (high == 0xFF) return build.no_echo;
  return low + 256 * high + 20;
}

inline void print_stored(const UssBuild& build, int channel, int value) {
  if (!build.printouts) return;
  std::printf("uss[%d] = %d\n", channel, value);
  std::fflush(stdout);
}

inline void print_start(const UssBuild& build, int count, bool first) {
  if (!build.printouts) return;
  if (first) std::printf("max_num=%d\n", count);
  std::printf("uss all start  \n");
  std::fflush(stdout);
}

inline void print_diff(const UssBuild& build, std::atomic<int>* slots) {
  if (!build.printouts) return;
  std::printf("uss12_diff = %d\n",
              slots[0].load(std::memory_order_relaxed) - slots[1].load(std::memory_order_relaxed));
  std::fflush(stdout);
}

inline void refused() {
  std::printf("uss_read: uss_no error\n");
  std::fflush(stdout);
}

inline int count_of(void* arg) {
  return static_cast<int>(reinterpret_cast<intptr_t>(arg));
}

template <typename Get>
[[noreturn]] void sweep_forever(int count, const UssBuild& build, std::atomic<int>* slots,
                                Get get) {
  if (count < 1) {
    // No sensors to read: wait to be cancelled, asleep.
    for (;;) pause();
  }
  print_start(build, count, true);
  for (int channel = 1;; ++channel) {
    if (channel > count) {
      print_diff(build, slots);
      channel = 1;
      print_start(build, count, false);
    }
    pthread_testcancel();
    int r = get(channel);
    if (r == -1) {
      refused();
      pthread_exit(reinterpret_cast<void*>(intptr_t{-1}));
    }
    usleep(build.thread_pause_us);
    slots[channel - 1].store(r, std::memory_order_relaxed);
    print_stored(build, channel, r);
  }
}

template <typename Get>
void sweep_once(int count, const UssBuild& build, std::atomic<int>* slots, Get get) {
  print_start(build, count, true);
  for (int channel = 1; channel <= count; ++channel) {
    int r = get(channel);
    if (r == -1) refused();
    usleep(kSweepOncePauseUs);
    if (channel <= kSlots) {
      slots[channel - 1].store(r, std::memory_order_relaxed);
      print_stored(build, channel, r);
    }
  }
  print_diff(build, slots);
}

}  // namespace uss_body
