// The two-piece diagnostic of the I2C library, the compass driver and the
// I2C board console: "ERROR: func(file:line): " and then the message.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>

// Prints both pieces under one lock of stderr, so lines of different threads
// do not mix; errno survives the printing.
__attribute__((format(printf, 4, 5))) inline void i2c_report_error(const char* file,
                                                                   const char* func, int line,
                                                                   const char* fmt, ...) {
  int saved = errno;
  flockfile(stderr);
  std::fprintf(stderr, "ERROR: %s(%s:%d): ", func, file, line);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  funlockfile(stderr);
  errno = saved;
}
