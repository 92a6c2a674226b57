// The timed runs against the simulated robot: two emulated controllers, the
// left one on fd1, carrying the body. Judged by where the body ends up, and
// by what the runs sent and printed on the way.
#include "legacy/run_sp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>

#include "common/legacy_common.h"
#include "sim/world/world.h"
#include "tests/legacy/two_controllers.h"

namespace {

using namespace legacy_test;
using namespace std::chrono_literals;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A run that has not ended by then never will (the runs have no time-out of
// their own, so a hung one cannot be stopped: the test process ends).
constexpr auto kGiveUp = 45s;

void expect_begins(const std::string& out, const std::string& prefix) {
  EXPECT_EQ(out.substr(0, prefix.size()), prefix);
}

class TimedRun : public TwoControllers {
 protected:
  // Runs run_sp and returns what it printed.
  std::string run(int letter, const void* record) {
    CaptureStdout();
    auto done = std::async(std::launch::async, [&] { return run_sp(letter, record); });
    if (done.wait_for(kGiveUp) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      std::_Exit(1);
    }
    EXPECT_EQ(done.get(), 0);
    return GetCapturedStdout();
  }
  sim::Pose settled_pose() {
    std::this_thread::sleep_for(200ms);
    return world.pose();
  }
  // The last "xl = %d, xr = %d" line: where the arrival test saw the wheels.
  static std::pair<int, int> arrival(const std::string& out) {
    std::smatch m;
    std::regex line(R"(\nxl = (-?\d+), xr = (-?\d+)\n$)");
    if (!std::regex_search(out, m, line)) {
      ADD_FAILURE() << "no arrival line at the end of:\n" << out.substr(out.size() - 300);
      return {0, 0};
    }
    return {std::stoi(m[1]), std::stoi(m[2])};
  }
  // Every run begins with the start requests and ends with run_stop's stop
  // and clear, then the dispatcher's stop.
  void expect_framed() {
    Wire w = wire();
    ASSERT_GE(w.size(), 8u);
    EXPECT_EQ(Wire(w.begin(), w.begin() + 2), (Wire{{'L', kStart}, {'R', kStart}}));
    EXPECT_EQ(
        Wire(w.end() - 6, w.end()),
        (Wire{
            {'L', kStop}, {'R', kStop}, {'L', kClear}, {'R', kClear}, {'L', kStop}, {'R', kStop}}));
  }

  sim::World world{left, right};
};

TEST_F(TimedRun, StraightMetreInTenSecondsSpeedsUpForTheApproachAndArrives) {
  const RunSpStraightRecord record{1000, 10000};
  std::string out = run('s', &record);
  sim::Pose p = settled_pose();

  expect_begins(out,
                "dis = 1000   spped_l=  7.03  t_par= 1.42  set_time=10000\n"
                "original vl = 7, vr = 7\nsend start\nv_lm = ");
  auto [xl, xr] = arrival(out);
  EXPECT_NEAR(xl, 1000, 19);
  EXPECT_NEAR(xr, 1000, 19);
  EXPECT_NEAR(p.y, 1000, 30);
  EXPECT_NEAR(p.x, 0, 30);
  EXPECT_LT(std::min(p.heading, 360 - p.heading), 3);

  // The base speed 13 first; within 149 mm a fifth of what is left: up to
  // 29, then down to a few counts per 100 ms for the last stretch (a round
  // late on a loaded machine may arrive from a little further out).
  expect_framed();
  std::vector<int> sent = speeds(left);
  ASSERT_GT(sent.size(), 10u);
  EXPECT_EQ(sent[0], 13);
  EXPECT_GE(*std::max_element(sent.begin(), sent.end()), 25);
  EXPECT_LE(std::abs(sent.back()), 10);
}

TEST_F(TimedRun, BackwardsRunAndThenForwardsAgain) {
  const RunSpStraightRecord back{-500, 5000};
  std::string out = run('s', &back);
  EXPECT_NE(out.find("original vl = -7, vr = -7\nsend start\n"), std::string::npos) << out;
  auto [xl, xr] = arrival(out);
  EXPECT_NEAR(xl, -500, 19);
  EXPECT_NEAR(xr, -500, 19);
  std::vector<int> sent = speeds(left);
  ASSERT_GT(sent.size(), 5u);
  EXPECT_EQ(sent[0], -13);
  // The approach runs backwards too.
  EXPECT_LE(*std::min_element(sent.begin(), sent.end()), -25);
  EXPECT_LT(*std::max_element(sent.begin(), sent.end()), 0);
  sim::Pose p = settled_pose();
  EXPECT_NEAR(p.y, -500, 30);
  EXPECT_NEAR(p.x, 0, 30);

  // A forward run afterwards goes forwards.
  forget_wire();
  const RunSpStraightRecord forth{200, 2000};
  out = run('s', &forth);
  EXPECT_EQ(speeds(left)[0], 13);
  p = settled_pose();
  EXPECT_NEAR(p.y, -300, 40);
}

TEST_F(TimedRun, QuarterTurnLeftInFiveSeconds) {
  mtask_flag = 0;
  const RunSpRotateRecord record{90, 5000};
  std::string out = run('r', &record);
  sim::Pose p = settled_pose();

  expect_begins(out, "original vl = -3, vr = 3\nrotation distance [mm] = 238\ntheta=");
  EXPECT_EQ(mtask_flag, 1);
  EXPECT_GE(theta_data, 87);
  EXPECT_LE(theta_data, 92);
  // Turned to the left, on the spot. The wheels run on for 130 ms after the
  // arrival test: a round late on a loaded machine can skip the approach and
  // add up to 9 degrees there.
  EXPECT_GT(p.heading, 255);
  EXPECT_LT(p.heading, 276);
  EXPECT_NEAR(p.x, 0, 15);
  EXPECT_NEAR(p.y, 0, 15);
  expect_framed();
  EXPECT_EQ(speeds(left)[0], -13);
  EXPECT_EQ(speeds(right)[0], 13);
}

TEST_F(TimedRun, ClockwiseArc) {
  const RunArcRecord record{90, 10000, 300, 0};
  std::string out = run('c', &record);
  sim::Pose p = settled_pose();

  expect_begins(out,
                "circle distance : dis_l= 709[mm]  dis_r=232[mm]\noriginal vl = 4, vr = 1\n"
                "theta_l=");
  auto [xl, xr] = arrival(out);
  EXPECT_NEAR(xl, 709, 19);
  EXPECT_NEAR(xr, 232, 19);
  // A quarter circle to the right about (300, 0): the body ends on it, a
  // quarter round, facing +x. (The law, proportional only, lets the inner
  // wheel lead a little all along, so the path first bends less.)
  EXPECT_NEAR(p.heading, 90, 6);
  EXPECT_NEAR(std::hypot(p.x - 300, p.y), 300, 30);
  EXPECT_NEAR(std::atan2(p.y, p.x - 300) * 180 / M_PI, 90, 12);
  expect_framed();
  EXPECT_EQ(speeds(left)[0], 16);
  EXPECT_EQ(speeds(right)[0], 13);
}

TEST_F(TimedRun, UnknownLetterOnlyStartsAndStops) {
  std::string out = run('x', nullptr);
  EXPECT_EQ(out, "command_errer\n");
  EXPECT_EQ(wire(), (Wire{{'L', kStart}, {'R', kStart}, {'L', kStop}, {'R', kStop}}));
  // Only the low eight bits of the letter count.
  forget_wire();
  const RunSpStraightRecord none{0, 1000};
  out = run(0x100 | 's', &none);
  expect_begins(out, "dis = 0   ");
}

TEST_F(TimedRun, ArcThatCannotBeMatchedIsRefused) {
  const RunArcRecord pivot{90, 5000, 152, 0};
  testing::internal::CaptureStderr();
  std::string out = run('c', &pivot);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "run_sp_circle: an arc of radius 152 mm cannot be run\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(wire(), (Wire{{'L', kStart}, {'R', kStart}, {'L', kStop}, {'R', kStop}}));
}

// One millimetre short of its arrival (b = 230 of 238 mm, 86.7 degrees)
// a fifth of what is left truncates to 0: the wheels would stand there for
// good. The run creeps on at 1 instead.
TEST_F(TimedRun, RotationNeverStandsStillShortOfItsArrival) {
  for (auto [m, sign] : {std::pair{&left, -1}, std::pair{&right, 1}}) {
    m->script_reply({0x84});
    m->script_reply({0x80});
    m->script_reply({0x81});
    m->script_reply(status_reply(sign * 162));  // 230 mm
    m->script_reply({0x81});
    m->script_reply(status_reply(sign * 163));  // 231 mm: 87.1 degrees, arrived
  }
  mtask_flag = 0;
  const RunSpRotateRecord record{90, 5000};
  std::string out = run('r', &record);
  EXPECT_EQ(speeds(left), (std::vector<int>{-13, -1}));
  EXPECT_EQ(speeds(right), (std::vector<int>{13, 1}));
  EXPECT_NE(out.find("theta=    86.7\nv_lm = -1, v_rm = 1, xl = -230, xr = 230\ntheta=    87.1\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(mtask_flag, 1);
  EXPECT_EQ(theta_data, 87);
}

}  // namespace
