// The ultrasonic request against a sensor board whose reply bytes come from
// the input. The request opens "/dev/ttyS0" itself; this program is linked
// with open wrapped, and that one path leads to the scripted line.
//
// Input: the channel, then the board's reply.
#include <fcntl.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/scripted_line.h"
#include "sensing/uss.h"

namespace {

int next_line = -1;

}  // namespace

extern "C" int __real_open(const char* path, int flags, ...);

extern "C" int __wrap_open(const char* path, int flags, ...) {
  if (std::strcmp(path, "/dev/ttyS0") == 0 && next_line >= 0) {
    int fd = next_line;
    next_line = -1;
    return fd;
  }
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  return __real_open(path, flags, mode);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int channel = static_cast<int8_t>(data[0]);
  fuzz::ScriptedLine line(data + 1, size - 1);
  // The request closes the line it opened.
  next_line = line.release();
  int range = uss_read(channel);
  if (next_line >= 0) {
    // Refused before opening: the line was never taken.
    close(next_line);
    next_line = -1;
    if (range != -1) __builtin_trap();
    return 0;
  }
  // Two reply bytes make at most 0xFEFF + 20; otherwise no echo (9999).
  if (range != 9999 && (range < 20 || range > 0xFEFF + 20)) __builtin_trap();
  return 0;
}
