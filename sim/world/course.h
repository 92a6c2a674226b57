// The course: walls read from the same course.csv the programs read, the
// thief ball, and the body's outline. The only code that knows geometry: ray
// casts and contact tests are answered here, for the body, the rangers and
// the camera alike.
//
// Course coordinates: x and y in mm; heading in degrees, growing clockwise,
// 0 along +y and 90 along +x. Square (i, j) covers x 500i..500(i+1) and
// y 500j..500(j+1); its side k (0 +y, 1 +x, 2 -y, 3 -x) is a wall segment
// on that side of that square whenever its slot is not 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Pose {
  double x = 0;
  double y = 0;
  double heading = 0;
};

// A point in the body's own frame: `ahead` mm along the heading from the
// reference point (the middle of the wheel axle), `right` mm to its right.
struct BodyPoint {
  double ahead = 0;
  double right = 0;
};

// Course point of a body point at a pose.
BodyPoint to_body(const Pose& pose, double x, double y);
void to_course(const Pose& pose, const BodyPoint& p, double* x, double* y);

// The body's outline: a rectangle around the reference point. The front
// bumper lies along the front edge, 135 mm ahead of the reference point
// (which switch a touch presses: bumpers.h); the wheels (306 mm apart) lie
// inside the 340 mm width.
struct BodyShape {
  double front = 135;       // mm ahead of the reference point
  double rear = 120;        // mm behind it
  double half_width = 170;  // mm to each side
};

struct Segment {
  double x0, y0, x1, y1;
};

// The thief: a ball lying on the floor.
struct Ball {
  double x = 0;
  double y = 0;
  double radius = 60;  // mm (a 12 cm ball)
  char colour = 'r';   // 'r' red or 'b' blue, as in target_color.txt
};

class Course {
 public:
  static constexpr double kSquareMm = 500;
  static constexpr int kSquares = 10;

  Course() = default;
  // Reads course.csv text by the programs' own rules: fields split at commas
  // (a run of commas is one), each read as strtol base 10 reads it (blanks,
  // a sign, digits up to the first other character; no digits is 0), values
  // from the third field on stored from slot 0 of square (i, j) onwards,
  // running on into the next flat slots; lines of fewer than three fields
  // skipped; the file read in pieces of 63 characters, so the rest of a
  // longer line counts as a line of its own. A line whose i or j lies outside
  // 0-9 is skipped, and values that would run past the last slot are dropped.
  static Course parse(std::string_view csv);

  // Slot s (0-6) of square (i, j), as stored.
  int8_t slot(int i, int j, int s) const;
  // Every closed side of every square, as a segment (a side closed by both
  // neighbours appears twice).
  const std::vector<Segment>& walls() const { return walls_; }

  void set_ball(std::optional<Ball> ball) { ball_ = ball; }
  const std::optional<Ball>& ball() const { return ball_; }

  // What a ray from (x, y) along `heading` meets first, within `max_mm`.
  struct Hit {
    enum class What { Nothing, Wall, Ball };
    What what = What::Nothing;
    double distance = 0;  // mm; max_mm when nothing is met
  };
  Hit cast(double x, double y, double heading, double max_mm, bool ball_too = true) const;

  // A stretch of the body's outline, from a to b (body frame).
  struct Stretch {
    BodyPoint a, b;
  };
  // Something within `within` mm of one of the stretches at `pose`: a wall
  // or the ball, how far it is from each stretch (mm, in their order), and
  // whether it lies along the body (a wall running nearer the heading than
  // across it; the ball beside the body rather than ahead of or behind it),
  // and how far it reaches across the body: the least and the greatest
  // `right` of its points (a wall's two ends; the ball's centre less and
  // plus its radius).
  struct Near {
    bool ball = false;
    bool along = false;
    std::vector<double> gaps;
    double right_lo = 0;
    double right_hi = 0;
  };
  std::vector<Near> near(const Pose& pose, const std::vector<Stretch>& stretches,
                         double within) const;
  // How far the point (x, y) is from the nearest wall or the ball's edge
  // (mm; negative inside the ball).
  double gap(double x, double y) const;
  // The body at `pose` overlaps a wall or the ball.
  bool overlaps(const Pose& pose, const BodyShape& body) const;

 private:
  void rebuild_walls();

  std::array<int8_t, 700> slots_{};
  std::vector<Segment> walls_;
  std::optional<Ball> ball_;
};

}  // namespace sim
