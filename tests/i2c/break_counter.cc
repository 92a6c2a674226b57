// Stands in for the C library's tcsendbreak in the test programs: counts the
// breaks (a pseudo-terminal cannot show them to the board) and can make the
// next one fail; otherwise the real call is made.
#include <dlfcn.h>
#include <termios.h>

#include <cerrno>

#include "tests/i2c/i2c_test_support.h"

namespace i2c_test {
std::atomic<int> breaks{0};
std::atomic<int> break_error{0};
std::atomic<int64_t> last_break_us{-1};
}  // namespace i2c_test

extern "C" int tcsendbreak(int fd, int duration) {
  ++i2c_test::breaks;
  if (int e = i2c_test::break_error.exchange(0)) {
    errno = e;
    return -1;
  }
  using Fn = int (*)(int, int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "tcsendbreak"));
  int result = real(fd, duration);
  i2c_test::last_break_us = sim::now_us();
  return result;
}
