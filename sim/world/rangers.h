// The ultrasonic rangers: each casts a cone of rays from the reference
// point to the walls (and the ball) and gives the board the reading the
// position corrections expect. A sensor whose wall lies d mm from the
// reference point reports round((d + offset) / 10) cm, so that
// 10 * range - offset gives d back; the board's word is that range less 20
// (what the host adds back), at least 0. Nothing met, or a measured
// distance (d + offset) beyond `max_range_mm`, is no echo (high byte 0xFF).
//
//   channel  looks                    offset   the program's slot
//   1        along the heading        35 mm    uss[0]
//   2        to the right (+90)       95 mm    uss[1]
//   3        to the left (-90)        95 mm    uss[2]
//   4        backwards (+180)         35 mm    uss[3]
#pragma once

#include <mutex>

#include "sim/devices/ultrasonic_board.h"
#include "sim/world/course.h"

namespace sim {

class Rangers {
 public:
  struct Settings {
    double front_offset = 35;  // mm, channels 1 and 4
    double side_offset = 95;   // mm, channels 2 and 3
    double max_range_mm = 3000;
    // The beam: `rays` rays spread over +-cone_half_angle, the nearest echo
    // wins (facing a wall squarely that is the straight-ahead distance).
    double cone_half_angle = 7.5;  // degrees
    int rays = 5;
    bool ball_echoes = true;  // the ball answers like a wall
  };

  Rangers(UltrasonicBoard& board, Settings settings);
  explicit Rangers(UltrasonicBoard& board) : Rangers(board, Settings{}) {}

  // Casts every channel at `pose` and sets the board's readings.
  void update(const Course& course, const Pose& pose);

  // The range (cm) the host reads for channel 1-4 as last cast, or -1 for no
  // echo.
  int range_cm(int channel) const;
  // The range (cm) a channel gives at a pose, or -1 for no echo.
  int measure(const Course& course, const Pose& pose, int channel) const;

 private:
  UltrasonicBoard& board_;
  Settings settings_;
  mutable std::mutex mu_;
  static constexpr int kUnset = -2;
  int last_[4] = {kUnset, kUnset, kUnset, kUnset};
};

}  // namespace sim
