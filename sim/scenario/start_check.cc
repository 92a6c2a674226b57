#include "sim/scenario/start_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "sim/world/course.h"

namespace sim {

namespace {

[[noreturn]] void refuse(const std::string& file, const std::string& why) {
  throw ScenarioError(file + ": key 'start': " + why);
}

std::string place(const Pose& p) {
  char text[96];
  std::snprintf(text, sizeof text, "at (%g, %g) heading %g", p.x, p.y, p.heading);
  return text;
}

struct Extent {
  Point lo, hi;
};

// The box the walls span; none for a course whose walls span no area (none,
// or all along one line), which has no inside.
std::optional<Extent> walls_extent(const Course& course) {
  const std::vector<Segment>& walls = course.walls();
  if (walls.empty()) return std::nullopt;
  Extent e{{walls[0].x0, walls[0].y0}, {walls[0].x0, walls[0].y0}};
  for (const Segment& w : walls) {
    e.lo.x = std::min({e.lo.x, w.x0, w.x1});
    e.lo.y = std::min({e.lo.y, w.y0, w.y1});
    e.hi.x = std::max({e.hi.x, w.x0, w.x1});
    e.hi.y = std::max({e.hi.y, w.y0, w.y1});
  }
  if (e.lo.x == e.hi.x || e.lo.y == e.hi.y) return std::nullopt;
  return e;
}

// Every corner of the body at `pose` lies in the box.
bool inside(const Pose& pose, const BodyShape& body, const Extent& box) {
  for (const BodyPoint& corner : body.corners()) {
    Point c = to_course(pose, corner);
    if (c.x < box.lo.x || c.x > box.hi.x || c.y < box.lo.y || c.y > box.hi.y) return false;
  }
  return true;
}

// What keeps the body at `pose` from standing there, if anything: the same
// outline and contact test the world moves it by.
std::optional<std::string> blocked(const Course& course, const Pose& pose, const BodyShape& body) {
  constexpr double kSide = kSquares * kSquareMm;
  if (!inside(pose, body, {{0, 0}, {kSide, kSide}})) {
    char text[96];
    std::snprintf(text, sizeof text, "reaches off the course (x and y from 0 to %g mm)", kSide);
    return text;
  }
  Course walls_only = course;
  walls_only.set_ball(std::nullopt);
  if (walls_only.overlaps(pose, body)) return "overlaps a wall";
  // Clear of every wall but beyond them all, the body would drive round the
  // course's outside.
  if (auto box = walls_extent(course); box && !inside(pose, body, *box)) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "reaches outside the course's walls (x from %g to %g mm, y from %g to %g mm)",
                  box->lo.x, box->hi.x, box->lo.y, box->hi.y);
    return text;
  }
  if (course.overlaps(pose, body)) {
    char text[96];
    std::snprintf(text, sizeof text, "overlaps the ball at (%g, %g)", course.ball()->x,
                  course.ball()->y);
    return text;
  }
  return std::nullopt;
}

}  // namespace

// A start where the body could never stand is refused. The robot stands
// there twice: facing heading 0 while the heading service takes its zero,
// then put down at the start's heading.
void check_start(const Scenario& s, const std::string& file) {
  Course course = Course::parse(s.course_csv);
  if (s.ball) course.set_ball(Ball(*s.ball));
  const BodyShape body;
  if (auto why = blocked(course, s.start, body))
    refuse(file, "the robot's body " + place(s.start) + " " + *why);
  Pose zero{s.start.x, s.start.y, 0};
  if (auto why = blocked(course, zero, body))
    refuse(file, "the robot's body " + place(zero) +
                     " (as it stands while the heading service takes its zero) " + *why);
}


}  // namespace sim
