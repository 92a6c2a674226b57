// The course: walls read from the same course.csv the programs read, and
// the thief ball. Ray casts and contact tests (what a ray, the body's outline
// or a point meets) are answered here, for the body, the rangers and the
// camera alike, in the words of geometry.h.
//
// The side k (0 +y, 1 +x, 2 -y, 3 -x) of square (i, j) (geometry.h) is a
// wall segment on that side of that square whenever its slot is not 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/world/geometry.h"

namespace sim {

class Course {
 public:
  Course() = default;
  // A line the reading skips or takes only in part, and why.
  struct LineNote {
    int line = 0;  // from 1
    std::string what;
  };
  // Reads course.csv text by the programs' own rules: fields split at commas
  // (a run of commas is one; the line end stays on the last field, so a line
  // ending in a comma has one more field, read as 0), each read as strtol
  // base 10 reads it (blanks, a sign, digits up to the first other
  // character; no digits is 0), values from the third field on stored from
  // slot 0 of square (i, j) onwards, running on into the next flat slots.
  // Skipped whole: a line of fewer than three fields, one over 63 characters
  // (line end not counted), one whose i or j lies outside 0-9, and one whose
  // values would run past the last slot. Each such line, and each field that
  // is not a plain number, is noted in `notes` when given (blank lines are
  // not).
  static Course parse(std::string_view csv, std::vector<LineNote>* notes = nullptr);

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
