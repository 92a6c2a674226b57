/*
 * Turns a pose on the course into four ultrasonic readings and passes them to the board. update()
 * casts the channels through measure(), then sends just the readings that changed; range_cm()
 * answers from the same remembered values, guarded by mu_.
 */
#include "sim/world/rangers.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Where each channel looks, relative to the heading, and which offset it
// carries.
constexpr double kBearing[4] = {0, 90, -90, 180};
constexpr bool kSide[4] = {false, true, true, false};

}  // namespace

Rangers::Rangers(UltrasonicBoard& board, Settings settings) : board_(board), settings_(settings) {}

int Rangers::measure(const Course& course, const Pose& pose, int channel) const {
  if (channel < 1 || channel > 4) return -1;
  double offset = kSide[channel - 1] ? settings_.side_offset : settings_.front_offset;
  double look = pose.heading + kBearing[channel - 1];
  int rays = std::max(1, settings_.rays);
  double nearest = settings_.max_range_mm;
  bool echo = false;
  for (int r = 0; r < rays; ++r) {
    // Five rays over 7.5 degrees go at -7.5, -3.75, 0, 3.75 and 7.5; a single ray looks straight
    // ahead, as rays - 1 would be a zero divisor.
    double spread =
        rays == 1 ? 0 : -settings_.cone_half_angle + 2 * settings_.cone_half_angle * r / (rays - 1);
    auto hit =
        course.cast(pose.x, pose.y, look + spread, settings_.max_range_mm, settings_.ball_echoes);
    if (hit.what != Course::Hit::What::Nothing && hit.distance < nearest) {
      nearest = hit.distance;
      echo = true;
    }
  }
  if (!echo || nearest + offset > settings_.max_range_mm) return -1;
  // A wall 500 mm ahead on channel 1 gives 535 / 10 = 53.5, which lround takes to 54.
  return static_cast<int>(std::lround((nearest + offset) / 10));
}

void Rangers::update(const Course& course, const Pose& pose) {
  int cm[4];
  for (int c = 1; c <= 4; ++c) cm[c - 1] = measure(course, pose, c);
  std::lock_guard<std::mutex> lock(mu_);
  for (int c = 1; c <= 4; ++c) {
    // kUnset differs from -1, so the first update tells the board even about a channel without an
    // echo.
    if (cm[c - 1] == last_[c - 1]) continue;
    last_[c - 1] = cm[c - 1];
    if (cm[c - 1] < 0)
      board_.set_no_echo(c);
    else
      board_.set_range_cm(c, cm[c - 1]);
  }
}

int Rangers::range_cm(int channel) const {
  if (channel < 1 || channel > 4) return -1;
  std::lock_guard<std::mutex> lock(mu_);
  return last_[channel - 1] == kUnset ? -1 : last_[channel - 1];
}

}  // namespace sim
