// The simulator's one geometry vocabulary: poses, points and segments on the
// course, the body's shape and reach, the wheels' track, angle normalising
// and wrapping, and the transforms between the body's frame and the
// course's. Every other part of the simulator (world, sensor models, camera,
// scenario, runner, report, picture) speaks these words and holds no copy of
// them; what meets what (ray casts, contact tests) is answered in course.h.
//
// Course coordinates: x and y in mm; heading in degrees, growing clockwise,
// 0 along +y and 90 along +x. The body's frame: `ahead` mm along the heading
// from the reference point (the middle of the wheel axle), `right` mm to its
// right.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sim {

inline double radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

inline double degrees(double radians) {
  return radians * 180.0 / std::numbers::pi;
}

// A heading brought into [0, 360).
inline double normalised(double heading) {
  heading = std::fmod(heading, 360.0);
  if (heading < 0) heading += 360.0;
  if (heading >= 360.0) heading = 0.0;  // -tiny + 360 rounds to 360
  return heading;
}

// An angle (a difference of headings) brought into [-180, 180).
inline double wrap180(double degrees) {
  degrees = std::fmod(degrees + 180.0, 360.0);
  if (degrees < 0) degrees += 360.0;
  return degrees - 180.0;
}

struct Point {
  double x = 0;
  double y = 0;
};

struct Pose {
  double x = 0;
  double y = 0;
  double heading = 0;
};

struct Segment {
  double x0, y0, x1, y1;
};

struct BodyPoint {
  double ahead = 0;
  double right = 0;
};

// The body point at the course point (x, y), the body standing at `pose`.
inline BodyPoint to_body(const Pose& pose, double x, double y) {
  double h = radians(pose.heading);
  double dx = x - pose.x, dy = y - pose.y;
  // Ahead is (sin h, cos h); the right is (cos h, -sin h).
  return {dx * std::sin(h) + dy * std::cos(h), dx * std::cos(h) - dy * std::sin(h)};
}

// The heading from one course point towards another, [0, 360).
inline double heading_towards(const Point& from, const Point& to) {
  return normalised(degrees(std::atan2(to.x - from.x, to.y - from.y)));
}

// The course point of a body point, the body standing at `pose`.
inline Point to_course(const Pose& pose, const BodyPoint& p) {
  double h = radians(pose.heading);
  return {pose.x + p.ahead * std::sin(h) + p.right * std::cos(h),
          pose.y + p.ahead * std::cos(h) - p.right * std::sin(h)};
}

// Where the reference point stands when the body, turned to `heading`,
// holds its body point `p` at the course point `at` (a turn about a corner).
inline Pose holding(const BodyPoint& p, const Point& at, double heading) {
  double h = radians(heading);
  return {at.x - (p.ahead * std::sin(h) + p.right * std::cos(h)),
          at.y - (p.ahead * std::cos(h) - p.right * std::sin(h)), heading};
}

// The body's outline: a rectangle around the reference point. The front
// bumper lies along the front edge, 135 mm ahead of the reference point
// (which switch a touch presses: bumpers.h); the wheels (kTrackMm apart) lie
// inside the 340 mm width.
struct BodyShape {
  double front = 135;       // mm ahead of the reference point
  double rear = 120;        // mm behind it
  double half_width = 170;  // mm to each side

  // The corners in the order the outline runs: front-left, front-right,
  // rear-right, rear-left.
  std::array<BodyPoint, 4> corners() const {
    return {{{front, -half_width}, {front, half_width}, {-rear, half_width}, {-rear, -half_width}}};
  }
  // How far the outline reaches from the reference point.
  double reach() const { return std::hypot(std::max(front, rear), half_width); }
};

// Between the two wheels; each wheel travels half of it for a radian of turn.
constexpr double kTrackMm = 306.0;
constexpr double kHalfTrackMm = kTrackMm / 2;

// The pose after the reference point moves `forward` mm while the body
// turns `turn` radians (clockwise positive), along the heading half-way
// through the turn.
inline Pose driven(const Pose& pose, double forward, double turn) {
  double mid = pose.heading * std::numbers::pi / 180.0 + turn / 2;
  Pose next = pose;
  next.x += forward * std::sin(mid);
  next.y += forward * std::cos(mid);
  next.heading = normalised(pose.heading + turn * 180.0 / std::numbers::pi);
  return next;
}

// The motion from pose a to pose b read back as a drive: the turn (degrees,
// clockwise positive, the shorter way) and the travel along the heading
// half-way through it (mm, negative backwards).
struct Drive {
  double forward = 0;
  double turn = 0;
};
inline Drive drive_between(const Pose& a, const Pose& b) {
  double turn = wrap180(b.heading - a.heading);
  Pose mid{a.x, a.y, a.heading + turn / 2};
  return {to_body(mid, b.x, b.y).ahead, turn};
}

// The course's squares: square (i, j) covers x 500i..500(i+1) and
// y 500j..500(j+1).
constexpr double kSquareMm = 500;
constexpr int kSquares = 10;

// The thief: a ball lying on the floor.
struct Ball {
  double x = 0;
  double y = 0;
  double radius = 60;  // mm (a 12 cm ball)
  char colour = 'r';   // 'r' red or 'b' blue, as in target_color.txt
};

}  // namespace sim
