#include "behaviours/chase_try.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "behaviours/junkai.h"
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
constexpr int64_t kLostUs = 5'000'000;   // no fresh sighting this long: lost
constexpr useconds_t kWaitUs = 20000;    // between looks for a sighting
constexpr useconds_t kHoldUs = 100000;   // between looks once stopped

// Contact bytes of io_data: right, front, left.
constexpr int kContacts[] = {8, 9, 10};

bool caught = false;             // a contact ended the pursuit
unsigned given_up_sighting = 0;  // the sighting the last pursuit gave up on

int64_t now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

double heading_now() {
  return angle.load(std::memory_order_relaxed);
}

bool touching() {
  io_read();
  return std::any_of(std::begin(kContacts), std::end(kContacts),
                     [](int b) { return io_data[b] == '1'; });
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

// Room to drive ahead before the front contact comes within the clearance
// of the wall the front range sees.
float room_ahead() {
  float wall =
      10.0f * static_cast<float>(uss[0].load(std::memory_order_relaxed)) - kFrontRangeOffset;
  return wall - kFrontContact - kWallClearance;
}

// One step of at most kStep towards `heading`; true when a contact stopped
// it.
bool close_in(float distance, double heading) {
  StraightRun* run = run_straight_init(motor_l, motor_r);
  if (run == nullptr) return false;
  bool touched = false;
  while (
      !(std::fabs(distance - run_straight_to(distance, speed, heading, run)) <= kStepTolerance)) {
    if (touching()) {
      touched = true;
      break;
    }
  }
  run_straight_finish(run);
  coordinates_rebase_counts();
  return touched;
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
  Move move = choose_move(front, right);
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
    while (!(std::fabs(run_straight_to(x, speed, angle_ref, run) - x) <= std::fabs(x_margin))) {
    }
    run_straight_finish(run);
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
  int64_t last_fresh = now_us();
  for (;;) {
    unsigned seen = sightings.load(std::memory_order_acquire);
    if (seen == acted_on) {
      if (now_us() - last_fresh >= kLostUs)
        return give_up(seen, "怪盗を見失ったので探索に戻ります。\n");
      usleep(kWaitUs);
      continue;
    }
    acted_on = seen;
    last_fresh = now_us();
    int quarter = direction.load(std::memory_order_relaxed);
    double heading = heading_now();
    if (std::isnan(heading)) continue;  // look again at the next sighting

    if (quarter == 1 || quarter == 4) {
      rotate(static_cast<float>(heading + (quarter == 1 ? -kSideBearing : kSideBearing)));
      coordinates_rebase_counts();
      continue;
    }
    float step = std::min(kStep, room_ahead());
    if (step < kMinStep) return give_up(seen, "前方の壁で怪盗に近づけないので探索に戻ります。\n");
    double toward = rotate_target(
        static_cast<float>(heading + (quarter == 2 ? -kAheadBearing : kAheadBearing)));
    if (close_in(step, toward)) {
      caught = true;
      say("接触したので停止します。\n");
      return 0;
    }
  }
}

void tracking() {}

void chase_forget() {
  caught = false;
  given_up_sighting = 0;
}
