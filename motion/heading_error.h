// The heading error shared by the compass-held runs.
#pragma once

// Target minus heading, brought into +-180 by one correction: exactly +-180
// stays as it is.
inline double heading_error_of(double target, double heading) {
  double d = target - heading;
  if (d > 180.0) return d - 360.0;
  if (d < -180.0) return d + 360.0;
  return d;
}
