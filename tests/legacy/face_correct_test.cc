// The face correction in the sandbox: two emulated controllers (left on
// /dev/kebO0) and the sensor board whose channels 1 and 2 look at the wall.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sim/devices/motor_controller.h"
#include "sim/devices/ultrasonic_board.h"
#include "sim/sandbox/sandbox.h"
#include "tests/motor_requests.h"

namespace {

using namespace motor_requests;

class FaceCorrect : public ::testing::Test {
 protected:
  void SetUp() override {
    box.attach("/dev/kebO0", left);
    box.attach("/dev/kebO1", right);
    box.attach("/dev/ttyS0", board);
    board.set_range_cm(1, 100);
  }
  // What one controller was sent: the start, the rotation set's clear,
  // forwards and clear, `steps` rotation steps, then the stop.
  static void expect_wire(const sim::MotorController& m, int forwards, int steps) {
    auto requests = m.requests();
    ASSERT_EQ(requests.size(), 5u + 2u * steps) << m.name();
    EXPECT_EQ(std::vector<Bytes>(requests.begin(), requests.begin() + 4),
              (std::vector<Bytes>{kStart, kClear, control(forwards), kClear}))
        << m.name();
    for (int i = 0; i < steps; ++i) {
      EXPECT_EQ(requests[4 + 2 * i], kStatus) << m.name();
      EXPECT_EQ(requests[5 + 2 * i][0], 0x01) << m.name();
    }
    EXPECT_EQ(requests.back(), kStop) << m.name();
  }
  // Every step turns: the pair sent differs by twice the speed, whatever
  // forward creep it takes off both.
  void expect_turning(int speed) {
    auto l = left.requests(), r = right.requests();
    for (size_t i = 5; i + 1 < l.size(); i += 2)
      EXPECT_EQ(static_cast<int8_t>(r[i][1]) - static_cast<int8_t>(l[i][1]), 2 * speed);
  }
  // The output without the rotation steps' own printouts (travel, speed and
  // drive), which must come `steps` times.
  static std::string without_steps(const std::string& out, int steps) {
    std::string rest;
    int travel = 0, pwm = 0;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      end = end == std::string::npos ? out.size() : end + 1;
      std::string l = out.substr(start, end - start);
      if (l.rfind("x_l = ", 0) == 0)
        ++travel;
      else if (l.rfind("spped_l = ", 0) == 0)
        ++pwm;
      else
        rest += l;
      start = end;
    }
    EXPECT_EQ(travel, steps);
    EXPECT_EQ(pwm, steps);
    return rest;
  }
  static std::string line(int r1, int r2) {
    return "uss1=" + std::to_string(r1) + "   uss2=" + std::to_string(r2) +
           "   diff_uss12=" + std::to_string(r1 - r2) + "\n";
  }

  sim::MotorController left{"kebO0"}, right{"kebO1"};
  sim::UltrasonicBoard board;
  sim::Sandbox box;
};

const char kSet20[] = "original vl = 20, vr = 20\nsend start\noriginal vl = -20, vr = 20\n";

TEST_F(FaceCorrect, EqualAtOnceStopsWithoutAStep) {
  board.set_range_cm(2, 100);
  box.start(FACE_CORRECT_PROBE, {"20"});
  auto r = box.wait(std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_steps(r.out, 0), std::string(kSet20) + line(100, 100) + "result 0\n");
  expect_wire(left, 20, 0);
  expect_wire(right, 20, 0);
  EXPECT_EQ(board.requests(), (std::vector<uint8_t>{1, 2}));
}

TEST_F(FaceCorrect, EqualAfterFiveSteps) {
  // The wall comes square as the robot turns.
  board.script_readings(2, {90, 91, 92, 93, 94});
  board.set_range_cm(2, 100);
  box.start(FACE_CORRECT_PROBE, {"20"});
  auto r = box.wait(std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0);
  std::string want = kSet20;
  for (int cm : {110, 111, 112, 113, 114}) want += line(100, cm);
  want += line(100, 100) + "result 0\n";
  EXPECT_EQ(without_steps(r.out, 5), want);
  expect_wire(left, 20, 5);
  expect_wire(right, 20, 5);
  expect_turning(20);
}

TEST_F(FaceCorrect, NeverEqualGivesUpAfterTwentyTwoPairsAndStops) {
  board.set_range_cm(2, 101);  // one centimetre off is still unequal
  box.start(FACE_CORRECT_PROBE, {"-20"});
  auto r = box.wait(std::chrono::seconds(40));
  EXPECT_EQ(r.status, 0);
  // 22 unequal pairs. (Under heavy load the sensor line now and then hands
  // one request a stray byte; such a pair is unequal all the same.)
  std::string rest = without_steps(r.out, 21);
  std::regex pair(R"(uss1=(-?\d+)   uss2=(-?\d+)   diff_uss12=(-?\d+)\n)");
  int pairs = 0, as_set = 0;
  for (std::sregex_iterator it(rest.begin(), rest.end(), pair), end; it != end; ++it) {
    int r1 = std::stoi((*it)[1]), r2 = std::stoi((*it)[2]);
    ++pairs;
    EXPECT_NE(r1, r2);
    EXPECT_EQ(std::stoi((*it)[3]), r1 - r2);
    if ((*it).str() == line(100, 101)) ++as_set;
  }
  EXPECT_EQ(pairs, 22);
  EXPECT_GE(as_set, 20);
  EXPECT_EQ(std::regex_replace(rest, pair, ""),
            "original vl = -20, vr = -20\nsend start\noriginal vl = 20, vr = -20\n"
            "face correction failed\nresult -1\n");
  // 21 steps, turning to the right; then both motors are stopped.
  expect_wire(left, -20, 21);
  expect_wire(right, -20, 21);
  expect_turning(-20);
  EXPECT_FALSE(left.wheel().started);
  EXPECT_FALSE(right.wheel().started);
}

}  // namespace
