/*
 * Works out from a pose which contact switches are closed, and passes on only what changed. Each
 * update first settles, obstacle by obstacle, which switches that obstacle presses, then joins the
 * results, so two obstacles can hold different switches at once. Comparing with the stored state,
 * setting the board and recording events run under the mutex that pressed() and events() also
 * take.
 */
#include "sim/world/bumpers.h"

#include <algorithm>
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
  // Kept within the half width so that the corner stretches cannot turn inside out: with w = 150
  // and 110 set, the left corner runs from -150 to -110.
  double h = std::clamp(settings_.front_half_width, 0.0, w);
  // The stretches of the outline, each behind one switch.
  enum { kFront, kLeftCorner, kLeft, kRightCorner, kRight, kRear, kStretches };
  const std::vector<Course::Stretch> stretches = {{{f, -h}, {f, h}},  {{f, -w}, {f, -h}},
                                                  {{f, -w}, {0, -w}}, {{f, h}, {f, w}},
                                                  {{f, w}, {0, w}},   {{r, -w}, {r, w}}};
  const Bumper bumper_of[kStretches] = {Bumper::Front, Bumper::Left,  Bumper::Left,
                                        Bumper::Right, Bumper::Right, Bumper::Rear};
  bool now[4] = {};
  bool ball[4] = {};
  for (const auto& near : course.near(pose, stretches, settings_.margin)) {
    bool touch[4] = {};
    for (int s = 0; s < kStretches; ++s)
      if (near.gaps[s] <= settings_.margin) touch[static_cast<int>(bumper_of[s])] = true;
    bool& front = touch[static_cast<int>(Bumper::Front)];
    bool& left = touch[static_cast<int>(Bumper::Left)];
    bool& right = touch[static_cast<int>(Bumper::Right)];
    bool& rear = touch[static_cast<int>(Bumper::Rear)];
    // Asked of the gaps again because touch has already merged each front corner with the side
    // behind it. With h = 110, a wall spanning -400 to -50 reaches the front span, one ending at
    // -120 does not.
    bool front_edge = near.gaps[kFront] <= settings_.margin ||
                      near.gaps[kLeftCorner] <= settings_.margin ||
                      near.gaps[kRightCorner] <= settings_.margin;
    if (near.along) {
      if (left || right) front = false;
      rear = false;
    } else if (!near.ball && front_edge && near.right_lo < h && near.right_hi > -h) {
      // A wall across the path: the body pushed on would swing flat
      // against it, onto the front switch.
      front = true;
      left = right = false;
    } else if (rear) {
      left = right = false;
    }
    for (int n = 0; n < 4; ++n) {
      if (!touch[n]) continue;
      now[n] = true;
      ball[n] = ball[n] || near.ball;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (int n = 0; n < 4; ++n) {
    // A release carries ball = false, as ball[n] is set only along with now[n]. The ball reaching
    // a switch that a wall already holds adds no event.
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
