// Heading arithmetic for the tests, in one place: course degrees, clockwise
// from +y.
#pragma once

#include <cmath>

namespace test_support {

// Signed difference a - b of two headings, in (-180, 180].
inline double turn_between(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

// Degrees between two headings, across north: 0 to 180.
inline double heading_gap(double a, double b) { return std::fabs(turn_between(a, b)); }

}  // namespace test_support
