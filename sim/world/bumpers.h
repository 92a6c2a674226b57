// The bumpers: four contact switches round the body, each pressed while
// the body's outline touches a wall or the ball there. They set the contact
// board's contact sensors, as the programs read them:
//
//   bumper  sensor  byte of the snapshot
//   right   1       8
//   front   2       9
//   left    3       10
//   rear    4       11
//
// Where a touch counts: the front edge is the front bumper, the front half
// of each side (ahead of the reference point) that side's bumper, the rear
// edge the rear bumper; the rear half of the sides has no switch. Touching
// means coming within `margin` of a wall or the ball. A corner touches two
// edges: a wall running along the body (nearer the heading than across it),
// or the ball beside it, presses the side bumper only (and never the rear
// one); anything else the front or rear bumper only.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/devices/contact_board.h"
#include "sim/world/course.h"

namespace sim {

enum class Bumper { Front, Left, Right, Rear };
const char* bumper_name(Bumper b);  // "front", "left", "right", "rear"

struct ContactEvent {
  int64_t t_us;  // now_us() time line
  Bumper bumper;
  bool pressed;  // false: released
  bool ball;     // the touch is the ball, not a wall
  Pose pose;
};

class Bumpers {
 public:
  struct Settings {
    // A switch closes when the outline comes within this much of something
    // (mm). The body is stopped within 1 mm of a wall, so keep it above 1.
    double margin = 3;
  };

  static int sensor(Bumper b);  // contact sensor 1-4 of the board

  Bumpers(ContactBoard& board, Settings settings);
  explicit Bumpers(ContactBoard& board) : Bumpers(board, Settings{}) {}

  // Reads the body at `pose` against the course; sets the board's switches
  // that changed and records the change.
  void update(const Course& course, const BodyShape& body, const Pose& pose, int64_t t_us);

  bool pressed(Bumper b) const;
  // Every press and release, in order.
  std::vector<ContactEvent> events() const;

 private:
  ContactBoard& board_;
  Settings settings_;
  mutable std::mutex mu_;
  bool pressed_[4] = {};
  std::vector<ContactEvent> events_;
};

}  // namespace sim
