// The run module's set and step functions on two emulated controllers:
// what they print and what they send.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>

#include "legacy/run.h"
#include "tests/legacy/two_controllers.h"

namespace {

using namespace legacy_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Checks the run module in its two stages: a set function prints and stores a plan, and a step
// function then reads the wheels and sends corrected speeds. The plan lives in the module between
// calls, so a step is tested after a set. forget_wire separates the stages, so that the requests
// compared belong to one of them. Printouts are mostly compared as exact text, and requests in the
// order they went out over both controllers. The last test calls the correction law directly,
// without controllers.
const char kStillPwm[] = "spped_l = 0\t speed_r = 0\t pwm_l =0\t pwm_r =0\n";

class Run : public TwoControllers {};

TEST_F(Run, StraightSetLimitsBothWheelsAlikeAndOnlyClears) {
  // The printout and the limit start from different values: 200 prints as -56, its low eight bits
  // read as signed, but is limited from 200 itself to 122. Magnitudes are held between 13 and 122,
  // and 0 counts as backwards, giving -13.
  const struct {
    int speed;
    int printed;  // the low eight bits
    int limited;
  } cases[] = {{200, -56, 122}, {-5, -5, -13},      {0, 0, -13},  {12, 12, 13},
               {13, 13, 13},    {-123, -123, -122}, {40, 40, 40}, {-122, -122, -122}};
  for (const auto& c : cases) {
    forget_wire();
    const RunSpeedRecord record{c.speed};
    CaptureStdout();
    run_straight_set(&record);
    std::string set_out = GetCapturedStdout();
    EXPECT_EQ(set_out, "original vl = " + std::to_string(c.printed) +
                           ", vr = " + std::to_string(c.printed) + "\n")
        << c.speed;
    EXPECT_EQ(wire(), (Wire{{'L', kClear}, {'R', kClear}})) << c.speed;

    // The first step sends the limited speeds.
    forget_wire();
    CaptureStdout();
    run_straight();
    EXPECT_EQ(GetCapturedStdout(), std::string("x_l = 0, x_r = 0\n") + kStillPwm) << c.speed;
    // Both wheels are read before either is driven. With no travel there is nothing to correct, so
    // the limited speeds go out unchanged.
    EXPECT_EQ(
        wire(),
        (Wire{
            {'L', kStatus}, {'R', kStatus}, {'L', control(c.limited)}, {'R', control(c.limited)}}))
        << c.speed;
  }
}

TEST_F(Run, RotationSetDrivesForwardsThenPreparesOppositeSpeeds) {
  // The left wheel gets the negated speed in the second phase. For -200 it is +200, which prints
  // as -56 and is limited to 122. Speed 0 drives both wheels at -13 first, yet still prepares a
  // turn, -13 and 13.
  const struct {
    int speed;
    const char* out;
    int forwards;  // both wheels, phase one
    int left, right;
  } cases[] = {
      {30, "original vl = 30, vr = 30\nsend start\noriginal vl = -30, vr = 30\n", 30, -30, 30},
      {5, "original vl = 5, vr = 5\nsend start\noriginal vl = -5, vr = 5\n", 13, -13, 13},
      {0, "original vl = 0, vr = 0\nsend start\noriginal vl = 0, vr = 0\n", -13, -13, 13},
      {-200, "original vl = 56, vr = 56\nsend start\noriginal vl = -56, vr = 56\n", -122, 122,
       -122},
  };
  for (const auto& c : cases) {
    forget_wire();
    const RunSpeedRecord record{c.speed};
    CaptureStdout();
    run_rotate_set(&record);
    EXPECT_EQ(GetCapturedStdout(), c.out);
    // The "send start" in the printout is text only: no start request is expected here, just the
    // forward drive between two pairs of clears.
    EXPECT_EQ(wire(), (Wire{{'L', kClear},
                            {'R', kClear},
                            {'L', control(c.forwards)},
                            {'R', control(c.forwards)},
                            {'L', kClear},
                            {'R', kClear}}))
        << c.speed;
    forget_wire();
    CaptureStdout();
    run_rotate();
    GetCapturedStdout();
    // A vector of one element also proves that the step sent this wheel a single speed.
    EXPECT_EQ(speeds(left), std::vector<int>{c.left}) << c.speed;
    EXPECT_EQ(speeds(right), std::vector<int>{c.right}) << c.speed;
  }
}

TEST_F(Run, ArcSetPlansWheelDistancesAndKeepsTheDifferenceWhenRaising) {
  // The wheels run 152 mm outside and inside the radius: a quarter circle of 452 mm is just under
  // 710 and truncates to 709, one of 148 mm gives 232. Raising the right wheel from 1 to 13 adds
  // 12 to the left as well, 4 to 16. In the second case 9 is added, so the left goes from 1 to 10
  // and may stay below 13.
  const struct {
    RunArcRecord arc;
    const char* out;
    int left, right;
  } cases[] = {
      {{90, 10000, 300, 0},
       "circle distance : dis_l= 709[mm]  dis_r=232[mm]\noriginal vl = 4, vr = 1\n",
       16,
       13},
      {{90, 10000, 300, 1},
       "circle distance : dis_l= 232[mm]  dis_r=709[mm]\noriginal vl = 1, vr = 4\n",
       10,
       13},
      // The right wheel raised from 2 to 13 shifts the left from 118 past the
      // byte's end: it stops at 127 rather than wrapping to -127.
      {{90, 290, 160, 0},
       "circle distance : dis_l= 490[mm]  dis_r=12[mm]\noriginal vl = 118, vr = 2\n",
       127,
       13},
  };
  for (const auto& c : cases) {
    forget_wire();
    CaptureStdout();
    run_circle_set(&c.arc);
    EXPECT_EQ(GetCapturedStdout(), c.out);
    EXPECT_EQ(wire(), (Wire{{'L', kClear}, {'R', kClear}}));
    // Each step starts by sending the base speeds.
    forget_wire();
    CaptureStdout();
    run_circle();
    GetCapturedStdout();
    // Fatal on a mismatch, because the lines below index into the list.
    ASSERT_EQ(wire().size(), 6u);
    EXPECT_EQ(wire()[0], (std::pair<char, Bytes>{'L', control(c.left)})) << c.out;
    EXPECT_EQ(wire()[1], (std::pair<char, Bytes>{'R', control(c.right)})) << c.out;
  }
}

TEST_F(Run, ArcWithAnUnknownDirectionKeepsThePreviousDistances) {
  // The second record changes the angle and radius too, so distances worked out afresh would show:
  // 45 degrees at 652 mm would be 512. The time is the same, so the speeds repeat as well.
  const RunArcRecord first{90, 10000, 300, 0}, odd{45, 10000, 500, 7};
  CaptureStdout();
  run_circle_set(&first);
  run_circle_set(&odd);
  EXPECT_EQ(GetCapturedStdout(),
            "circle distance : dis_l= 709[mm]  dis_r=232[mm]\noriginal vl = 4, vr = 1\n"
            "circle distance : dis_l= 709[mm]  dis_r=232[mm]\noriginal vl = 4, vr = 1\n");
}

TEST_F(Run, StraightStepMatchesTheWheelsWithinTheByteRange) {
  // A count is about 1.42 mm, truncated: 15 and 8 counts give 21 and 11 mm. Three tenths of the
  // difference, truncated, comes off the leading wheel and goes onto the other, 40 to 37 and 43.
  // In the last case the limited correction of 127 gives 13 - 127 = -114 on the left, and 140 on
  // the right is cut to 127.
  const struct {
    int speed;
    int count_l, count_r;
    const char* travel;
    int left, right;
  } cases[] = {
      {40, 15, 8, "x_l = 21, x_r = 11\n", 37, 43},  // 10 mm ahead: 3
      {40, 3, 1, "x_l = 4, x_r = 1\n", 40, 40},     // 3 mm: 0.9 gives 0
      {40, 8, 15, "x_l = 11, x_r = 21\n", 43, 37},
      // 29 mm ahead at 122: the right wheel's 130 stops at 127.
      {122, 21, 0, "x_l = 29, x_r = 0\n", 114, 127},
      // 500 mm ahead: a correction of 150 stops at 127 instead of wrapping
      // to -106, which would speed the leading wheel up.
      {13, 352, 0, "x_l = 500, x_r = 0\n", -114, 127},
  };
  for (const auto& c : cases) {
    const RunSpeedRecord record{c.speed};
    CaptureStdout();
    run_straight_set(&record);
    stand_at(c.count_l, c.count_r);
    forget_wire();
    // Ends the capture and drops the set's printout. Google Test allows one capture of standard
    // output at a time, so the next cannot begin before this.
    GetCapturedStdout();
    CaptureStdout();
    run_straight();
    EXPECT_EQ(GetCapturedStdout(), std::string(c.travel) + kStillPwm);
    EXPECT_EQ(speeds(left), std::vector<int>{c.left}) << c.travel;
    EXPECT_EQ(speeds(right), std::vector<int>{c.right}) << c.travel;
  }
}

TEST_F(Run, RotationStepTakesTheForwardCreepOffBothWheels) {
  const RunSpeedRecord record{30};
  CaptureStdout();
  run_rotate_set(&record);
  // In a clean turn the travels have opposite signs and cancel, so their sum is the creep. Three
  // tenths of 10 mm is 3, taken off both: -30 to -33 and 30 to 27.
  stand_at(4, 4);  // 5 mm each: 10 mm of creep
  forget_wire();
  GetCapturedStdout();
  CaptureStdout();
  run_rotate();
  EXPECT_EQ(GetCapturedStdout(), std::string("x_l = 5, x_r = 5\n") + kStillPwm);
  EXPECT_EQ(wire(),
            (Wire{{'L', kStatus}, {'R', kStatus}, {'L', control(-33)}, {'R', control(27)}}));
}

TEST_F(Run, ArcStepMatchesTheWheelsAnglesAboutTheCentre) {
  const RunArcRecord arc{90, 10000, 300, 0};
  CaptureStdout();
  run_circle_set(&arc);
  stand_at(100, 20);  // 142 mm of 452, 28 mm of 148: the right wheel is behind
  forget_wire();
  GetCapturedStdout();
  CaptureStdout();
  run_circle();
  std::string out = GetCapturedStdout();
  // The angles are floats: at 18 degrees a float's step is 1.9e-6, so the
  // sixth decimal is the rounding's (the 32-bit x87 build prints 18.009131).
  float theta_l = 0, theta_r = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "theta_l=%f \t  theta_r=%f\n", &theta_l, &theta_r), 2) << out;
  // Degrees are made with 180 / 3.14: 142 / 452 gives 18.009132, where a full pi would give
  // 18.000000. The tolerance is tight enough to tell them apart.
  EXPECT_NEAR(theta_l, 18.009132, 2e-6) << out;
  EXPECT_NEAR(theta_r, 10.845240, 2e-6) << out;
  EXPECT_EQ(out.substr(out.find('\n') + 1), kStillPwm);
  EXPECT_EQ(wire(), kArcStepWire);
}

TEST_F(Run, StopStopsAndClearsBothAndTheNextStepSendsTheBaseAgain) {
  const RunSpeedRecord record{40};
  CaptureStdout();
  run_straight_set(&record);
  forget_wire();
  EXPECT_EQ(run_stop(), 0);
  // Both wheels are stopped before either is cleared.
  EXPECT_EQ(wire(), (Wire{{'L', kStop}, {'R', kStop}, {'L', kClear}, {'R', kClear}}));
  forget_wire();
  // No new set comes first: the base speed of 40 has to survive run_stop.
  run_straight();
  GetCapturedStdout();
  EXPECT_EQ(wire(), (Wire{{'L', kStatus}, {'R', kStatus}, {'L', control(40)}, {'R', control(40)}}));
}

TEST(RunLaw, ProportionalOnlyAndLimitedToTheByte) {
  run_pid_v_init();
  // The gain is 0.3 and the result truncates towards zero, so 3 gives 0 and -11 gives -3. 500
  // would be 150 and -1000 would be -300, which stop at the ends of a signed byte.
  EXPECT_EQ(run_pid_v(10), 3);
  EXPECT_EQ(run_pid_v(3), 0);
  EXPECT_EQ(run_pid_v(-10), -3);
  EXPECT_EQ(run_pid_v(-11), -3);
  EXPECT_EQ(run_pid_v(500), 127);
  EXPECT_EQ(run_pid_v(-1000), -128);
  // Its history has no gain.
  EXPECT_EQ(run_pid_v(10), 3);
}

}  // namespace
