// Heading arithmetic for the tests, in one place: course degrees, clockwise
// from +y.
#pragma once

#include <cmath>

#include "sim/world/geometry.h"

namespace test_support {

// Signed difference a - b of two headings, in (-180, 180].
inline double turn_between(double a, double b) {
  double d = sim::wrap180(a - b);
  return d == -180 ? 180 : d;
}

// Degrees between two headings, across north: 0 to 180.
inline double heading_gap(double a, double b) { return std::fabs(turn_between(a, b)); }

}  // namespace test_support
