#include "sim/world/bumpers.h"

#include <cmath>

namespace sim {

const char* bumper_name(Bumper b) {
  switch (b) {
    case Bumper::Front:
      return "front";
    case Bumper::Left:
      return "left";
    case Bumper::Right:
      return "right";
    case Bumper::Rear:
      return "rear";
  }
  return "?";
}

int Bumpers::sensor(Bumper b) {
  switch (b) {
    case Bumper::Right:
      return 1;
    case Bumper::Front:
      return 2;
    case Bumper::Left:
      return 3;
    case Bumper::Rear:
      return 4;
  }
  return 0;
}

Bumpers::Bumpers(ContactBoard& board, Settings settings) : board_(board), settings_(settings) {}

void Bumpers::update(const Course& course, const BodyShape& body, const Pose& pose, int64_t t_us) {
  double f = body.front, w = body.half_width, r = -body.rear;
  // The stretches of the outline, in the order front, left, right, rear.
  const std::vector<Course::Stretch> stretches = {
      {{f, -w}, {f, w}}, {{f, -w}, {0, -w}}, {{f, w}, {0, w}}, {{r, -w}, {r, w}}};
  const Bumper bumper_of[] = {Bumper::Front, Bumper::Left, Bumper::Right, Bumper::Rear};
  bool now[4] = {};
  bool ball[4] = {};
  for (const auto& near : course.near(pose, stretches, settings_.margin)) {
    bool touch[4];
    for (int s = 0; s < 4; ++s) touch[s] = near.gaps[s] <= settings_.margin;
    // A corner touches two edges: the one facing the thing counts. Along
    // the body that is the side (the rear bumper faces backwards), across it
    // the front or the rear; an edge alone counts whatever it meets (the
    // end of a wall).
    if (near.along) {
      if (touch[1] || touch[2]) touch[0] = false;
      touch[3] = false;
    } else if (touch[0] || touch[3]) {
      touch[1] = touch[2] = false;
    }
    for (int s = 0; s < 4; ++s) {
      if (!touch[s]) continue;
      int n = static_cast<int>(bumper_of[s]);
      now[n] = true;
      ball[n] = ball[n] || near.ball;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (int n = 0; n < 4; ++n) {
    if (now[n] == pressed_[n]) continue;
    pressed_[n] = now[n];
    auto b = static_cast<Bumper>(n);
    board_.set_contact(sensor(b), now[n]);
    events_.push_back({t_us, b, now[n], ball[n], pose});
  }
}

bool Bumpers::pressed(Bumper b) const {
  std::lock_guard<std::mutex> lock(mu_);
  return pressed_[static_cast<int>(b)];
}

std::vector<ContactEvent> Bumpers::events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

}  // namespace sim
