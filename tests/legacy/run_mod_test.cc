// The modulated build of the run module: the same runs and law, without the
// speed and drive line, with the arc's angles in radians.
#include <gtest/gtest.h>

#include <string>

#include "legacy/run.h"
#include "tests/legacy/two_controllers.h"

namespace {

using namespace legacy_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs one set and one step of each kind on the two controllers and compares the whole printout of
// both, so that an extra line would fail the test. The requests are compared for the step alone,
// since forget_wire drops those of the set. The rotation test ends by calling the correction law
// directly.
class ModulatedRun : public TwoControllers {};

TEST_F(ModulatedRun, StraightStepPrintsOnlyTheTravel) {
  // Prints as -56 but drives at the limit of 122. The left wheel is 10 mm ahead, a correction of
  // 3, hence 119 and 125.
  const RunSpeedRecord record{200};
  CaptureStdout();
  run_straight_set(&record);
  stand_at(15, 8);
  forget_wire();
  run_straight();
  EXPECT_EQ(GetCapturedStdout(), "original vl = -56, vr = -56\nx_l = 21, x_r = 11\n");
  EXPECT_EQ(wire(),
            (Wire{{'L', kStatus}, {'R', kStatus}, {'L', control(119)}, {'R', control(125)}}));
}

TEST_F(ModulatedRun, ArcStepPrintsTheAnglesInRadians) {
  const RunArcRecord arc{90, 10000, 300, 0};
  CaptureStdout();
  run_circle_set(&arc);
  stand_at(100, 20);
  forget_wire();
  run_circle();
  // The angles are travel over radius, 142 / 452 and 28 / 148. The second label has no equals
  // sign, and the match is exact.
  EXPECT_EQ(GetCapturedStdout(),
            "circle distance : dis_l= 709[mm]  dis_r=232[mm]\noriginal vl = 4, vr = 1\n"
            "theta_l=0.314159, theta_r0.189189\n");
  EXPECT_EQ(wire(), kArcStepWire);
}

TEST_F(ModulatedRun, RotationAsTheLibrarysAndTheLawUnderItsOwnName) {
  const RunSpeedRecord record{30};
  CaptureStdout();
  run_rotate_set(&record);
  stand_at(4, 4);
  forget_wire();
  run_rotate();
  EXPECT_EQ(GetCapturedStdout(),
            "original vl = 30, vr = 30\nsend start\noriginal vl = -30, vr = 30\n"
            "x_l = 5, x_r = 5\n");
  EXPECT_EQ(wire(),
            (Wire{{'L', kStatus}, {'R', kStatus}, {'L', control(-33)}, {'R', control(27)}}));
  run_mod_v_init();
  EXPECT_EQ(run_mod_v(10), 3);
  EXPECT_EQ(run_mod_v(-1000), -128);
}

}  // namespace
