// The report's figures in text: a printf format of up to four numbers.
#pragma once

#include <cstdio>
#include <string>

namespace sim {

inline std::string fmt(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a, b, c, d);
  return buf;
}

}  // namespace sim
