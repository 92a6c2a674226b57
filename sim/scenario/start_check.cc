#include "sim/scenario/start_check.h"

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

// What keeps the body at `pose` from standing there, if anything: the same
// outline and contact test the world moves it by.
std::optional<std::string> blocked(const Course& course, const Pose& pose, const BodyShape& body) {
  constexpr double kSide = kSquares * kSquareMm;
  for (const BodyPoint& corner : body.corners()) {
    Point c = to_course(pose, corner);
    if (c.x < 0 || c.x > kSide || c.y < 0 || c.y > kSide) {
      char text[96];
      std::snprintf(text, sizeof text, "reaches off the course (x and y from 0 to %g mm)", kSide);
      return text;
    }
  }
  Course walls_only = course;
  walls_only.set_ball(std::nullopt);
  if (walls_only.overlaps(pose, body)) return "overlaps a wall";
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
