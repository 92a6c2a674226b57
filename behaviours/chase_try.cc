#include "behaviours/chase_try.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "behaviours/junkai.h"
#include "common/clock.h"
#include "common/mission_common.h"
#include "heading/test_compass.h"
#include "motion/run_rotate.h"
#include "motion/run_straight.h"
#include "navigation/coordinates.h"
#include "sensing/io_read.h"
#include "sensing/uss.h"
#include "vision/ball_find_thread.h"

float speed = 15.0;
float x = 500.0;
float x_margin = 20.0;
double dir_margin = 2.0;
double angle_ref;

namespace {

constexpr int kOpen = 50;  // cm: one square
constexpr useconds_t kTurnPauseUs = 60000;
constexpr useconds_t kHeadingPeriodUs = 60000;

// The pursuit.
constexpr double kSideBearing = 20;      // degrees: ball in an outer quarter
constexpr double kAheadBearing = 7.5;    // degrees: ball in a middle quarter
constexpr float kStep = 300;             // mm closed in at most per sighting
constexpr float kMinStep = 50;           // mm: anything shorter is no step
constexpr float kStepTolerance = 10;     // mm
constexpr float kFrontRangeOffset = 35;  // mm: wall ahead at 10 * uss[0] - 35
constexpr float kFrontContact = 135;     // mm ahead of the reference point
constexpr float kWallClearance = 50;     // mm kept between contact and wall
constexpr float kReach = 30;             // mm driven past an echo to meet it
constexpr float kBackOff = -100;         // mm, after a side contact
constexpr int kMaxSideContacts = 3;      // in one pursuit, then give up
constexpr int64_t kLostUs = 5'000'000;   // no fresh sighting this long: lost
constexpr useconds_t kWaitUs = 20000;    // between looks for a sighting
constexpr useconds_t kHoldUs = 100000;   // between looks once stopped

// Contact bytes of io_data.
constexpr int kRightContact = 8;
constexpr int kFrontContactByte = 9;
constexpr int kLeftContact = 10;

enum class Touch { None, Front, Left, Right };

bool caught = false;             // a contact ended the pursuit
unsigned given_up_sighting = 0;  // the sighting the last pursuit gave up on
// The contact that ended the last move. What the ranges see may pass beside
// what the body met (the end of a wall off the sensors' axes), so the next
// move takes the way it was going as closed, and after a right contact the
// right too.
Touch met = Touch::None;

void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

double heading_now() {
  return angle.load(std::memory_order_relaxed);
}

// The front wins when it touches together with a side.
Touch touching() {
  io_read();
  if (::touching(kFrontContactByte)) return Touch::Front;
  if (::touching(kLeftContact)) return Touch::Left;
  if (::touching(kRightContact)) return Touch::Right;
  return Touch::None;
}

// The thief is in view: it has been seen, and seen again since the last
// pursuit gave up on it.
bool thief_in_view() {
  return direction.load(std::memory_order_relaxed) != 0 &&
         sightings.load(std::memory_order_acquire) != given_up_sighting;
}

enum class Move { Straight, Right, Back };

Move choose_move(int front, int right) {
  bool front_open = front >= kOpen;
  bool right_open = right >= kOpen;
  if (front_open && right_open) return front >= right ? Move::Straight : Move::Right;
  if (front_open) return Move::Straight;
  if (right_open) return Move::Right;
  return Move::Back;
}

// Distance from the front contact to whatever the front range sees ahead
// (a wall, or the ball itself: it echoes too).
float echo_ahead() {
  return 10.0f * static_cast<float>(uss[0].load(std::memory_order_relaxed)) - kFrontRangeOffset -
         kFrontContact;
}

// One step of `distance` towards `heading`, cut short by any contact.
Touch close_in(float distance, double heading) {
  StraightRun* run = run_straight_init(motor_l, motor_r);
  if (run == nullptr) return Touch::None;
  Touch touch = Touch::None;
  while (
      !(std::fabs(distance - run_straight_to(distance, speed, heading, run)) <= kStepTolerance)) {
    touch = touching();
    if (touch != Touch::None) break;
  }
  run_straight_finish(run);
  coordinates_rebase_counts();
  return touch;
}

// The heading service cannot show every heading (see rotate_target): a
// heading it cannot show cannot be turned to or held.
bool can_hold(double heading) {
  double h = std::fmod(heading, 360.0);
  if (h < 0) h += 360;
  return std::fabs(rotate_target(static_cast<float>(h)) - h) < 0.5;
}

int give_up(unsigned sighting, const char* why) {
  given_up_sighting = sighting;
  brake();
  say(why);
  return 0;
}

}  // namespace

void scouting_step() {
  if (caught) {
    usleep(kHoldUs);  // the pursuit is over: stand still
    return;
  }
  if (thief_in_view()) {
    chase();
    return;
  }
  int front = uss[0].load(std::memory_order_relaxed);
  int right = uss[1].load(std::memory_order_relaxed);
  double heading = heading_now();
  if (std::isnan(heading)) {
    usleep(kHeadingPeriodUs);  // no quadrant without a heading: wait for one
    return;
  }
  double quadrant = std::trunc(heading / 90) * 90;
  Move move = choose_move(met != Touch::None ? 0 : front, met == Touch::Right ? 0 : right);
  met = Touch::None;
  angle_ref = quadrant + (move == Move::Straight ? 0 : move == Move::Right ? 90 : 180);
  if (angle_ref >= 360) angle_ref -= 360;

  if (move == Move::Back) {
    RotateRun* run = run_rotate_init(motor_l, motor_r);
    if (run == nullptr) return;
    float target = static_cast<float>(angle_ref);
    while (!(std::fabs(angle_ref - run_rotate_to(target, speed, run)) <= std::fabs(dir_margin))) {
    }
    usleep(kTurnPauseUs);
    run_rotate_finish(run);
  } else {
    StraightRun* run = run_straight_init(motor_l, motor_r);
    if (run == nullptr) return;
    // A body held by a wall never covers the move: a contact ends it, and
    // the robot backs off to have room for the next one.
    Touch touch = Touch::None;
    while (!(std::fabs(run_straight_to(x, speed, angle_ref, run) - x) <= std::fabs(x_margin))) {
      touch = touching();
      if (touch != Touch::None) break;
    }
    run_straight_finish(run);
    if (touch != Touch::None) straight(kBackOff, heading_now());
    met = touch;
  }
  coordinates_rebase_counts();
}

void scouting() {
  for (;;) scouting_step();
}

int chase() {
  if (direction.load(std::memory_order_relaxed) == 0) {
    coordinates_correct();
    return 0;
  }
  unsigned acted_on = given_up_sighting;
  int64_t last_fresh = monotonic_us();
  double turn = kSideBearing;  // the next turn towards an outer quarter
  int last_side = 0;           // -1 left, 1 right: the last such turn
  int side_contacts = 0;
  bool short_of_echo = false;  // the last step stopped short of an echo
  for (;;) {
    unsigned seen = sightings.load(std::memory_order_acquire);
    double heading = heading_now();
    double bearing = 0;
    bool up_to_echo = false;  // this step goes up to the echo ahead
    if (seen == acted_on) {
      if (monotonic_us() - last_fresh < kLostUs) {
        usleep(kWaitUs);
        continue;
      }
      // Out of view since the step that stopped short of what was ahead: a
      // ball that near lies below the picture. Once more, up to it.
      if (!short_of_echo || std::isnan(heading))
        return give_up(seen, "怪盗を見失ったので探索に戻ります。\n");
      up_to_echo = true;
    } else {
      acted_on = seen;
      last_fresh = monotonic_us();
      int quarter = direction.load(std::memory_order_relaxed);
      if (std::isnan(heading)) continue;  // look again at the next sighting
      bearing = quarter == 2 ? -kAheadBearing : kAheadBearing;
      if (quarter == 1 || quarter == 4) {
        // Turning to and fro means the ball lies between the two headings
        // (a tie between the middle quarters reads as the rightmost): each
        // turn back is half the last one, and once that is less than a
        // middle quarter's bearing the ball is ahead.
        int side = quarter == 1 ? -1 : 1;
        if (last_side == -side) turn /= 2;
        last_side = side;
        if (turn >= kAheadBearing) {
          if (!can_hold(heading + side * turn))
            return give_up(seen, "怪盗の方へ向けないので探索に戻ります。\n");
          rotate(static_cast<float>(heading + side * turn));
          coordinates_rebase_counts();
          short_of_echo = false;
          continue;
        }
        bearing = 0;
      }
      turn = kSideBearing;
      last_side = 0;
    }

    float ahead = echo_ahead();
    float step = std::min(kStep, ahead - kWallClearance);
    // Something close ahead, where the ball is seen: perhaps the ball
    // itself. Drive up to it and a little past, no further.
    if (step < kMinStep) up_to_echo = true;
    if (up_to_echo) step = std::min(kStep, std::max(ahead, 0.0f) + kReach);
    if (!can_hold(heading + bearing)) bearing = 0;
    Touch touch = close_in(step, heading + bearing);
    short_of_echo = !up_to_echo && step < kStep;
    if (touch == Touch::Front) {
      caught = true;
      say("接触したので停止します。\n");
      return 0;
    }
    if (touch != Touch::None) {
      // The ball is ahead, not beside: a side contact is something on the
      // way. Back off, turn away from it and go on.
      brake();
      short_of_echo = false;
      if (++side_contacts > kMaxSideContacts)
        return give_up(seen, "壁に阻まれて怪盗に近づけないので探索に戻ります。\n");
      say("横の壁に接触したので後退して向きを変えます。\n");
      straight(kBackOff, heading_now());
      double away = heading_now() + (touch == Touch::Left ? kSideBearing : -kSideBearing);
      if (can_hold(away)) rotate(static_cast<float>(away));
      coordinates_rebase_counts();
      continue;
    }
    if (up_to_echo) return give_up(seen, "前方の壁で怪盗に近づけないので探索に戻ります。\n");
  }
}

void tracking() {}

void chase_forget() {
  caught = false;
  given_up_sighting = 0;
  met = Touch::None;
}
