// The older generation's run benches, run unchanged in the sandbox against
// two emulated controllers (left on /dev/kebO0) carrying the simulated body.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "sim/devices/motor_controller.h"
#include "sim/sandbox/sandbox.h"
#include "sim/world/world.h"
#include "tests/motor_requests.h"

namespace {

using namespace motor_requests;
using namespace std::chrono_literals;

// Drives the run benches with typed answers and checks the printed text and the requests that
// reached the two controllers. The simulated world is built on those controllers, so its pose and
// trace show where the robot went. The figures printed within a step are not fixed in advance, so
// steps_marked() folds the steps into one mark, count() tells how many there were and
// expect_steps() checks the order of the requests around them. Tests that try several inputs or
// missing devices build fresh controllers and a fresh sandbox for each.
class RunBench : public ::testing::Test {
 protected:
  void attach_both() {
    box.attach("/dev/kebO0", left);
    box.attach("/dev/kebO1", right);
  }
  static std::vector<int> sent(const sim::MotorController& m) {
    std::vector<int> out;
    // The speed byte is read as signed, so 0xE2 comes back as -30. Requests other than control are
    // left out.
    for (const auto& r : m.requests())
      if (r[0] == 0x01) out.push_back(static_cast<int8_t>(r[1]));
    return out;
  }
  // Every request of one controller: the start, the set's clear(s), one
  // status and control per step, the stop.
  static void expect_steps(const sim::MotorController& m, const std::vector<Bytes>& set,
                           int steps) {
    auto requests = m.requests();
    std::vector<Bytes> head{kStart};
    head.insert(head.end(), set.begin(), set.end());
    // A straight run of 29 steps has a head of 2 (start and clear), so 2 + 58 + 1 = 61 requests.
    // The assertion guards the indexing below, but a failure leaves only this helper and the
    // calling test goes on.
    ASSERT_EQ(requests.size(), head.size() + 2u * steps + 1u) << m.name();
    EXPECT_EQ(std::vector<Bytes>(requests.begin(), requests.begin() + head.size()), head);
    for (int i = 0; i < steps; ++i) {
      EXPECT_EQ(requests[head.size() + 2 * i], kStatus) << m.name() << " step " << i;
      // Only the request code is compared, since the speed may differ from step to step.
      EXPECT_EQ(requests[head.size() + 2 * i + 1][0], 0x01) << m.name() << " step " << i;
    }
    EXPECT_EQ(requests.back(), kStop);
  }
  // The output with every step's lines (matching `step`) replaced by "#\n".
  static std::string steps_marked(const std::string& out, const std::string& step) {
    // Steps in a row become a single mark, so their number is lost here and count() has to check
    // it. A line between two steps that belongs to neither would leave a second mark.
    return std::regex_replace(out, std::regex("(" + step + ")+"), "#\n");
  }
  static size_t count(const std::string& out, const std::string& step) {
    std::regex re(step);
    auto b = std::sregex_iterator(out.begin(), out.end(), re);
    return static_cast<size_t>(std::distance(b, std::sregex_iterator()));
  }

  // The order matters: the world is built from the two controllers, so they come before it, and
  // the sandbox, declared last, is destroyed first.
  sim::MotorController left{"kebO0"}, right{"kebO1"};
  sim::World world{left, right};
  sim::Sandbox box;
};

const char kDialogue[] = "mode select\ns:straight\tr:rotate\tc:circle\n\nmode:\n";
const char kEnd[] = "closing device...\nend\nFinish!!\n";
// Distances and speeds may be negative but the pwm fields may not, so a step with a negative pwm
// would not match and would stay visible in the marked output.
const std::string kStraightStep =
    R"(x_l = -?\d+, x_r = -?\d+\nspped_l = -?\d+\t speed_r = -?\d+\t pwm_l =\d+\t pwm_r =\d+\n)";

TEST_F(RunBench, StraightAtFortyMatchesTheWheelsFor29Steps) {
  attach_both();
  box.input("s\n40\n");
  auto r = box.run("run_bench", 30s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(steps_marked(r.out, kStraightStep),
            std::string(kDialogue) +
                "speed value = \nopening device...\nstarting...\noriginal vl = 40, vr = 40\n#\n" +
                kEnd);
  EXPECT_EQ(count(r.out, kStraightStep), 29u);
  expect_steps(left, {kClear}, 29);
  expect_steps(right, {kClear}, 29);
  // About 3.8 s at 40 counts per 100 ms, straight ahead.
  sim::Pose p = world.pose();
  EXPECT_GT(p.y, 1500);
  EXPECT_NEAR(p.x, 0, 40);
  // Headings wrap at 360, so 359 counts as 1 degree off.
  EXPECT_LT(std::min(p.heading, 360 - p.heading), 3);
}

// An unknown letter is not treated as an error: the motors are opened, started and stopped, but
// get no clear, status or control.
TEST_F(RunBench, UnknownModeLeavesTheStartedControllersAloneFor29Rounds) {
  attach_both();
  box.input("x\n");
  auto r = box.run("run_bench", 30s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kDialogue) + "opening device...\nstarting...\n" + kEnd);
  for (const auto* m : {&left, &right}) {
    EXPECT_EQ(m->requests(), (std::vector<Bytes>{kStart, kStop}));
    auto e = m->exchanges();
    ASSERT_EQ(e.size(), 2u);
    // Each round takes at least 130 ms, so start and stop lie 29 x 130000 = 3770000 us or more
    // apart.
    EXPECT_GE(e[1].t_us - e[0].t_us, 29 * 130000);
    EXPECT_TRUE(m->wait_closes(1));
  }
}

TEST_F(RunBench, ArcPlansItsWheelDistancesAndSteps) {
  attach_both();
  // The answers follow the prompts: circle, 90 degrees, 10000 ms, radius 300 mm, 0 for clockwise.
  // The middle of that arc is 300 x pi / 2, about 471 mm long; the expected 709 and 232 lie about
  // 238 mm to either side of it.
  box.input("c\n90\n10000\n300\n0\n");
  auto r = box.run("run_bench", 30s);
  EXPECT_EQ(r.status, 0);
  const std::string step =
      R"(theta_l=-?\d+\.\d{6} \t  theta_r=-?\d+\.\d{6}\nspped_l = -?\d+\t speed_r = -?\d+\t pwm_l =\d+\t pwm_r =\d+\n)";
  EXPECT_EQ(steps_marked(r.out, step),
            std::string(kDialogue) +
                "angle[deg] = time[msec] = circle radious[mm] = "
                "clockwise -> 0   unticlockwise -> 1 ? \n"
                "opening device...\nstarting...\n"
                "circle distance : dis_l= 709[mm]  dis_r=232[mm]\noriginal vl = 4, vr = 1\n#\n" +
                kEnd);
  EXPECT_EQ(count(r.out, step), 29u);
  // Each step sends the base pair 16 and 13 first, then the corrected pair.
  std::vector<int> l = sent(left), rr = sent(right);
  // Two controls in each of 29 steps make 58, with the base pair at even positions and the
  // corrected pair at odd ones.
  ASSERT_EQ(l.size(), 58u);
  ASSERT_EQ(rr.size(), 58u);
  for (int i = 0; i < 29; ++i) {
    EXPECT_EQ(l[2 * i], 16);
    EXPECT_EQ(rr[2 * i], 13);
  }
  // The outer (left) wheel is sped up and the inner slowed: a clockwise turn.
  EXPECT_GT(l.back(), rr.back());
  // The body turned clockwise: the heading grew from 0 (the bench has no end
  // condition, so how far it got is only the 3.8 s at these speeds).
  double turned = 0;
  // Takes the first heading clearly away from zero. A turn the other way would drop from 360 and
  // be caught just below 355, failing the upper limit; no turn leaves 0 and fails the lower one.
  for (const auto& s : world.trace())
    if (s.pose.heading > 5 && s.pose.heading < 355) {
      turned = s.pose.heading;
      break;
    }
  EXPECT_GT(turned, 5);
  EXPECT_LT(turned, 90);
}

TEST_F(RunBench, RotationTurnsLeftForAPositiveSpeed) {
  attach_both();
  box.input("r\n30\n");
  auto r = box.run("run_bench", 30s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(steps_marked(r.out, kStraightStep),
            std::string(kDialogue) +
                "speed value = \nopening device...\nstarting...\n"
                "original vl = 30, vr = 30\nsend start\noriginal vl = -30, vr = 30\n#\n" +
                kEnd);
  // Both wheels first get 30 forwards and then a second clear before the steps, so the head has 4
  // requests and the total is 4 + 58 + 1 = 63.
  expect_steps(left, {kClear, control(30), kClear}, 29);
  expect_steps(right, {kClear, control(30), kClear}, 29);
  sim::Pose p = world.pose();
  EXPECT_NEAR(p.x, 0, 60);  // the brief forward start and the creep
  EXPECT_NEAR(p.y, 0, 60);
}

// The inputs fail at different prompts: a word given as the speed, input ending after the first of
// four arc answers, and no mode at all.
TEST_F(RunBench, AnswerThatIsNoNumberEndsTheBenchBeforeOpening) {
  for (const char* answers : {"s\nfast\n", "c\n90\n", ""}) {
    sim::MotorController l{"kebO0"}, rr{"kebO1"};
    sim::Sandbox b;
    b.attach("/dev/kebO0", l);
    b.attach("/dev/kebO1", rr);
    b.input(answers);
    auto r = b.run("run_bench");
    EXPECT_EQ(r.status, 255) << answers;
    EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << answers;
    EXPECT_EQ(l.opens() + rr.opens(), 0) << answers;
  }
}

TEST_F(RunBench, MotorThatCannotBeOpened) {
  const struct {
    const char* missing;
    const char* err;
  } cases[] = {{"/dev/kebO0", "fd1 open error\n"}, {"/dev/kebO1", "fd2 open error\n"}};
  for (const auto& c : cases) {
    sim::MotorController l{"kebO0"}, rr{"kebO1"};
    sim::Sandbox b;
    if (std::string(c.missing) != "/dev/kebO0") b.attach("/dev/kebO0", l);
    if (std::string(c.missing) != "/dev/kebO1") b.attach("/dev/kebO1", rr);
    b.input("s\n40\n");
    auto r = b.run("run_bench");
    EXPECT_EQ(r.status, 255) << c.missing;
    EXPECT_EQ(r.out, std::string(kDialogue) + "speed value = \nopening device...\n");
    EXPECT_EQ(r.err, c.err);
    // Neither controller may be sent a start unless both could be opened.
    EXPECT_TRUE(l.requests().empty() && rr.requests().empty()) << c.missing;
  }
}

const char kModulatedOpened[] = "opening device...\nend\nstarting...\n";

TEST_F(RunBench, ModulatedBenchRunsStraightFor49StepsPrintingOnlyTheTravel) {
  attach_both();
  box.input("30\n");
  auto r = box.run("modulated_run_bench", 30s);
  EXPECT_EQ(r.status, 0);
  // Matches the travel line alone, so a speed line in the output would survive the marking and
  // fail the comparison.
  const std::string step = R"(x_l = -?\d+, x_r = -?\d+\n)";
  EXPECT_EQ(steps_marked(r.out, step), std::string("motor speed = \nspd=30\n") + kModulatedOpened +
                                           "original vl = 30, vr = 30\n#\n" +
                                           "end\nclosing device...\nend\nFinish!!\n");
  EXPECT_EQ(count(r.out, step), 49u);
  expect_steps(left, {kClear}, 49);
  expect_steps(right, {kClear}, 49);
}

TEST_F(RunBench, ModulatedBenchWithoutTheLeftMotor) {
  sim::Sandbox b;
  // With only the right motor attached, the bench gives up at the left one and leaves the right
  // unopened. Unlike run_bench, it also prints the reason.
  b.attach("/dev/kebO1", right);
  b.input("30\n");
  auto r = b.run("modulated_run_bench");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "motor speed = \nspd=30\nopening device...\nno such file\n");
  EXPECT_EQ(r.err, "fd1 open error\n");
  EXPECT_EQ(right.opens(), 0);
}

}  // namespace
