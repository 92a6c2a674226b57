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
// Where the switches sit: the front switch behind the middle of the front
// edge, `front_half_width` either side of the middle; each side's switch
// behind the rest of the front edge on its side (the front corner) and the
// front half of that side (ahead of the reference point); the rear switch
// behind the whole rear edge. The rear half of the sides has no switch.
// Touching means coming within `margin` of a wall or the ball.
//
// What presses which switch (the body stops at the first touch instead of
// swinging against what it met, so the switch it would end up on counts):
// - a wall running along the body (nearer the heading than across it), or
//   the ball beside the body: the side switch it touches, never the front
//   one when a side is touched, never the rear one;
// - a wall across the body reaching into the front switch's span: the front
//   switch wherever it meets the front edge (met at a slant, a corner
//   touches first, and the body pushed on would swing flat against it);
// - anything across the body touching the rear edge: the rear switch only;
// - otherwise (the end of a wall reaching in from one side, the ball ahead):
//   the switch of each stretch it touches, so a wall end that meets a front
//   corner presses that side's switch.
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
    // The front switch spans this much either side of the middle (mm); the
    // rest of the front edge, out to the corners, is the sides'.
    double front_half_width = 110;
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
