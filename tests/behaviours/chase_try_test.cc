// Scouting and the chase on the emulated robot: the move table and the
// quadrant rule, judged by the body's true path and the controllers' wire;
// the pursuit fed by sightings as the ball finder would give them.
#include "behaviours/chase_try.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "sensing/uss.h"
#include "tests/behaviours/behaviour_robot.h"
#include "vision/ball_find_thread.h"

namespace behaviour_test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class Scouting : public Robot {
 protected:
  void SetUp() override {
    Robot::SetUp();
    chase_forget();
    direction = 0;
    sightings = 0;
  }
  void TearDown() override {
    uss[0] = 0;
    uss[1] = 0;
    direction = 0;
    sightings = 0;
    chase_forget();
    Robot::TearDown();
  }
  // The move ended braked and rebased: stop, then the count read and cleared.
  void expect_rebased() {
    for (const auto* m : {&left, &right}) {
      auto c = codes(*m);
      ASSERT_GE(c.size(), 3u);
      EXPECT_EQ(std::vector<uint8_t>(c.end() - 3, c.end()),
                (std::vector<uint8_t>{0x08, 0x02, 0x00}));
    }
  }
};

// Straight on; a move that swings onto a new heading as it goes; a turn back.
enum class Move { Straight, Swing, Back };

struct MoveCase {
  const char* name;
  int front, right;  // cm
  double heading;    // body, published as it is
  Move move;
  double angle_ref;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

class ScoutingMove : public Scouting, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ScoutingMove, OneSquare) {
  const MoveCase& c = GetParam();
  uss[0] = c.front;
  uss[1] = c.right;
  place({.x = 0, .y = 0, .heading = c.heading});
  live([] { scouting_step(); }, 30s);
  EXPECT_EQ(angle_ref, c.angle_ref);
  sim::Pose end = world.pose();
  double moved = std::hypot(end.x, end.y);
  switch (c.move) {
    case Move::Straight:
      // 500 mm within 20, along the reference heading.
      EXPECT_GE(moved, 470);
      EXPECT_LE(moved, 525);
      EXPECT_NEAR(turn_between(end.heading, c.angle_ref), 0, 4);
      break;
    case Move::Swing:
      // No turn on the spot: the run swings onto the new heading as it goes.
      EXPECT_GT(moved, 250);
      EXPECT_NEAR(turn_between(end.heading, c.angle_ref), 0, 10);
      break;
    case Move::Back:
      EXPECT_LT(moved, 20);
      EXPECT_NEAR(turn_between(end.heading, c.angle_ref), 0, 2.5);
      break;
  }
  expect_rebased();
}

const MoveCase kMoves[] = {
    {"Front50Right49", 50, 49, 0, Move::Straight, 0},
    {"Front49Right50", 49, 50, 0, Move::Swing, 90},
    {"Both49", 49, 49, 0, Move::Back, 180},
    {"BothOpenEqual", 80, 80, 0, Move::Straight, 0},
    {"BothOpenRightFurther", 80, 81, 0, Move::Swing, 90},
    {"Heading89", 100, 20, 89, Move::Swing, 0},  // swings back to 0
    {"Heading91", 100, 20, 91, Move::Straight, 90},
    {"Heading300BothBlocked", 30, 30, 300, Move::Back, 90},
    {"Heading359TurningRight", 30, 100, 359, Move::Swing, 0},
};
INSTANTIATE_TEST_SUITE_P(Chase, ScoutingMove, ::testing::ValuesIn(kMoves),
                         [](const auto& info) { return std::string(info.param.name); });

// A wall that holds the body would keep a move from ever ending: a contact
// ends it, and the robot backs off 100 mm. The next move, on the same ranges
// (both open, the front further): the ranges may pass beside what the body
// met, so the way it was going counts as closed, and after a right contact
// the right too.
struct ContactCase {
  const char* name;
  int bumper;
  double next_angle_ref;
};

void PrintTo(const ContactCase& c, std::ostream* os) {
  *os << c.name;
}

class ScoutingContact : public Scouting, public ::testing::WithParamInterface<ContactCase> {};

TEST_P(ScoutingContact, EndsTheMoveAndBacksOff) {
  const ContactCase& c = GetParam();
  uss[0] = 100;
  uss[1] = 80;
  place({.x = 0, .y = 0, .heading = 0});
  bump_when({c.bumper}, [](const sim::Pose& p) { return p.y >= 200; });
  live([] { scouting_step(); }, 30s);
  double furthest = 0;
  for (const auto& p : path()) furthest = std::max(furthest, p.y);
  EXPECT_GE(furthest, 200);
  EXPECT_LT(furthest, 260);
  sim::Pose backed = world.pose();
  EXPECT_NEAR(backed.y, furthest - 100, 25);
  expect_rebased();

  // Put down a little right of 0, so the quadrant is 0 whichever way the
  // back-off left the heading.
  backed.heading = 10;
  place(backed);
  live([] { scouting_step(); }, 30s);
  EXPECT_EQ(angle_ref, c.next_angle_ref);
  sim::Pose end = world.pose();
  double moved = std::hypot(end.x - backed.x, end.y - backed.y);
  if (c.next_angle_ref == 180)
    EXPECT_LT(moved, 20);  // turned on the spot
  else
    EXPECT_GT(moved, 250);  // swung right as it went
}

const ContactCase kContacts[] = {
    {"Front", kFront, 90},
    {"Left", kLeft, 90},
    {"Right", kRight, 180},
};
INSTANTIATE_TEST_SUITE_P(Chase, ScoutingContact, ::testing::ValuesIn(kContacts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The pursuit.

// A ball finder that reports the ball in `quarter` at once and then every
// `period` until stopped.
class Sightings {
 public:
  Sightings(int quarter, std::chrono::milliseconds period) {
    direction = quarter;
    sightings.fetch_add(1, std::memory_order_release);
    thread_ = std::thread([this, quarter, period] {
      for (;;) {
        std::this_thread::sleep_for(period);
        if (!running_) break;
        direction = quarter;
        sightings.fetch_add(1, std::memory_order_release);
      }
    });
  }
  ~Sightings() { stop(); }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

TEST_F(Scouting, ChaseClosesInUntilItTouchesAndThenStandsStill) {
  uss[0] = 300;  // the wall far ahead
  uss[1] = 300;
  place({.x = 0, .y = 0, .heading = 90});
  bump_when({kFront}, [](const sim::Pose& p) { return p.x >= 500; });
  Sightings finder(2, 700ms);
  CaptureStdout();
  live([] { scouting_step(); }, 30s);  // the thief is in view: the chase
  std::string out = GetCapturedStdout();
  finder.stop();
  EXPECT_EQ(out, "接触したので停止します。\n");
  sim::Pose end = world.pose();
  // Steps of 300 mm, bearing 7.5 degrees left of the heading each time.
  EXPECT_NEAR(end.x, 505, 15);
  EXPECT_GT(end.y, 0);  // left of +x is towards +y
  expect_rebased();
  // Stopped for good: scouting only waits now.
  auto before = codes(left);
  live([] { scouting_step(); }, 30s);
  EXPECT_EQ(codes(left), before);
}

TEST_F(Scouting, OuterQuarterTurnsTowardsIt) {
  const struct {
    int quarter;
    double heading;
  } cases[] = {{1, 70}, {4, 110}};
  for (const auto& c : cases) {
    chase_forget();
    place({.x = 0, .y = 0, .heading = 90});
    direction = c.quarter;
    sightings.fetch_add(1);
    CaptureStdout();
    live([] { chase(); }, 30s);  // one sighting, then none: lost after 5 s
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out, "怪盗を見失ったので探索に戻ります。\n");
    EXPECT_NEAR(turn_between(world.pose().heading, c.heading), 0, 1.5) << c.quarter;
    EXPECT_LT(std::hypot(world.pose().x, world.pose().y), 15);
  }
}

TEST_F(Scouting, LostBallGoesBackToScoutingUntilSeenAgain) {
  uss[0] = 300;
  uss[1] = 20;
  place({.x = 0, .y = 0, .heading = 0});
  direction = 3;
  sightings.fetch_add(1);
  CaptureStdout();
  live([] { scouting_step(); }, 30s);  // the chase: one step, then lost
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out, "怪盗を見失ったので探索に戻ります。\n");
  sim::Pose after_chase = world.pose();
  EXPECT_NEAR(std::hypot(after_chase.x, after_chase.y), 300, 15);
  EXPECT_GT(after_chase.x, 0);  // 7.5 degrees right
  // `direction` still says 3, but no newer sighting: a scouting move.
  live([] { scouting_step(); }, 30s);
  EXPECT_EQ(angle_ref, 0);
  EXPECT_NEAR(world.pose().y - after_chase.y, 500, 30);
}

// Something 30 mm ahead of the front contact, where the ball is seen: the
// step goes up to it and 30 mm past. Met: the ball is caught; not met (the
// echo came from off the way): given up, no further than that.
TEST_F(Scouting, SomethingJustAheadIsDrivenUpTo) {
  for (bool met : {true, false}) {
    chase_forget();
    uss[0] = 20;  // 200 - 35 mm: 30 mm from the front contact
    place({.x = 0, .y = 0, .heading = 0});
    if (met) bump_when({kFront}, [](const sim::Pose& p) { return p.y >= 30; });
    direction = 2;
    sightings.fetch_add(1);
    CaptureStdout();
    live([] { chase(); }, 30s);
    EXPECT_EQ(GetCapturedStdout(), met ? "接触したので停止します。\n"
                                       : "前方の壁で怪盗に近づけないので探索に戻ります。\n");
    double moved = std::hypot(world.pose().x, world.pose().y);
    if (met)
      EXPECT_NEAR(moved, 30, 15);
    else
      EXPECT_NEAR(moved, 60, 15);
    stop_bumps();
  }
}

// The step stops 50 mm short of what the front range sees; the ball then
// drops out of the picture (that near it lies below it): once lost, one
// more step up to the echo meets it.
TEST_F(Scouting, LostJustShortOfTheEchoGoesUpToIt) {
  uss[0] = 50;  // 500 - 35 mm: 330 mm from the front contact
  place({.x = 0, .y = 0, .heading = 90});
  bump_when({kFront}, [](const sim::Pose& p) { return std::hypot(p.x, p.y) >= 320; });
  direction = 3;
  sightings.fetch_add(1);
  CaptureStdout();
  live([] { chase(); }, 30s);
  EXPECT_EQ(GetCapturedStdout(), "接触したので停止します。\n");
  EXPECT_NEAR(std::hypot(world.pose().x, world.pose().y), 320, 20);
}

// A side contact is not the thief: back off, turn away, go on; the front
// contact after it ends the pursuit. Up to three side contacts are passed
// so; the fourth gives up. The sides alternate, right first, so that the
// turns away keep the robot going outwards.
struct SideContacts {
  const char* name;
  int sides;         // side contacts met, 150 mm further out each
  bool front_after;  // then a front contact
  std::string out;
  std::chrono::seconds deadline;  // each contact's back-off and turn take some 15 s
};

void PrintTo(const SideContacts& c, std::ostream* os) {
  *os << c.name;
}

class ChaseSideContacts : public Scouting, public ::testing::WithParamInterface<SideContacts> {};

TEST_P(ChaseSideContacts, BackOffAndTheChaseGoesOnUntilTheFourth) {
  const SideContacts& c = GetParam();
  uss[0] = 300;
  place({.x = 0, .y = 0, .heading = 90});
  auto out_at = [](double mm) {
    return [mm](const sim::Pose& p) { return std::hypot(p.x, p.y) >= mm; };
  };
  for (int i = 0; i < c.sides; ++i) bump_when({i % 2 ? kLeft : kRight}, out_at(150 + 150 * i));
  if (c.front_after) bump_when({kFront}, out_at(150 + 150 * c.sides + 150));
  Sightings finder(2, 700ms);
  CaptureStdout();
  live([] { chase(); }, c.deadline);
  std::string out = GetCapturedStdout();
  finder.stop();
  EXPECT_EQ(out, c.out);
  // Backed off and turned 20 degrees left before going on.
  auto h = headings();
  EXPECT_LT(*std::min_element(h.begin(), h.end()), 72);
  if (c.front_after) {
    EXPECT_GE(std::hypot(world.pose().x, world.pose().y), 150 * c.sides + 250);
  }
}

const std::string kSideMsg = "横の壁に接触したので後退して向きを変えます。\n";
const SideContacts kSideContacts[] = {
    {"One", 1, true, kSideMsg + "接触したので停止します。\n", 40s},
    {"Three", 3, true, kSideMsg + kSideMsg + kSideMsg + "接触したので停止します。\n", 90s},
    {"Four", 4, false,
     kSideMsg + kSideMsg + kSideMsg + "壁に阻まれて怪盗に近づけないので探索に戻ります。\n", 90s},
};
INSTANTIATE_TEST_SUITE_P(Chase, ChaseSideContacts, ::testing::ValuesIn(kSideContacts),
                         [](const auto& info) { return std::string(info.param.name); });

// Right, left, right: the ball lies between; the turns halve (20, 10) and
// the third sighting counts as ahead: a step along the heading.
TEST_F(Scouting, TurningToAndFroHalvesTheTurnsAndThenCloses) {
  uss[0] = 300;
  place({.x = 0, .y = 0, .heading = 90});
  direction = 4;
  sightings.fetch_add(1);
  std::atomic<bool> running{true};
  std::thread finder([&] {
    // Each sighting once the robot stands after the turn before it.
    const struct {
      double after;  // the heading turned to first
      int quarter;
    } seen[] = {{110, 1}, {100, 4}};
    for (const auto& s : seen) {
      while (running && std::fabs(world.pose().heading - s.after) > 1.5)
        std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(300ms);
      direction = s.quarter;
      sightings.fetch_add(1, std::memory_order_release);
    }
  });
  CaptureStdout();
  live([] { chase(); }, 30s);  // lost 5 s after the step
  running = false;
  finder.join();
  EXPECT_EQ(GetCapturedStdout(), "怪盗を見失ったので探索に戻ります。\n");
  auto h = headings();
  EXPECT_NEAR(*std::max_element(h.begin(), h.end()), 110, 2);
  EXPECT_NEAR(world.pose().heading, 100, 2);
  sim::Pose end = world.pose();
  EXPECT_NEAR(std::hypot(end.x, end.y), 300, 20);
}

// Headings the heading service cannot show (it publishes 0 up to 280): no
// turn to one, and a step towards a ball in a middle quarter keeps to the
// heading it has instead of bearing 7.5 degrees into them.
TEST_F(Scouting, HeadingsTheServiceCannotShowAreNotSteeredTo) {
  const struct {
    double heading;
    int quarter;
    const char* out;
    double moved;  // mm, along the heading
    // Degrees the end heading may be off: the straight run's heading loop
    // swings the body about its heading as it drives.
    double off;
  } cases[] = {
      {5, 1, "怪盗の方へ向けないので探索に戻ります。\n", 0, 1},
      // 275 + 7.5 cannot be shown: the step goes along 275, then the ball
      // is lost.
      {275, 3, "怪盗を見失ったので探索に戻ります。\n", 300, 3},
  };
  compass = Compass::MappedBack;
  uss[0] = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    chase_forget();
    place({.x = 0, .y = 0, .heading = c.heading});
    direction = c.quarter;
    sightings.fetch_add(1);
    CaptureStdout();
    live([] { chase(); }, 30s);
    EXPECT_EQ(GetCapturedStdout(), c.out);
    sim::Pose end = world.pose();
    EXPECT_NEAR(turn_between(end.heading, c.heading), 0, c.off);
    EXPECT_NEAR(std::hypot(end.x, end.y), c.moved, 15);
  }
}

}  // namespace
}  // namespace behaviour_test
