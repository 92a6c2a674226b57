// The compass straight-run bench, run unchanged in the sandbox against the
// simulated robot: two emulated wheel controllers carrying the body, and the
// I2C board whose compass reads the body's heading.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "sim/devices/compass_device.h"
#include "sim/devices/i2c_board.h"
#include "sim/devices/motor_controller.h"
#include "sim/sandbox/sandbox.h"
#include "sim/world/world.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCompassAddress = 0x60;
// Where the compass points when the body faces course heading 0: the heading
// service takes its zero wherever the calibration ends.
constexpr double kCompassAtZero = 200;

class CompassBench : public ::testing::Test {
 protected:
  void SetUp() override {
    board.plug(kCompassAddress, compass);
    world.on_update(
        [c = compass](const sim::Pose& p) { c->set_heading_degrees(kCompassAtZero + p.heading); });
  }
  void attach_all() {
    box.attach("/dev/kebO1", left);
    box.attach("/dev/kebO0", right);
    box.attach("/dev/ttyUSB-KEBO0", board);
  }
  // The operator ends the calibration and then puts the robot down at the
  // start, a few degrees off its zero (the bench waits for a heading that is
  // not exactly 0).
  void put_down_after_calibration(double heading) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (compass->calibrations_ended() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_GT(compass->calibrations_ended(), 0);
    // The zero is the reading taken after the calibration: wait for it and
    // one more, or the robot would be put down before its zero is taken.
    int measured = compass->measurements();
    while (compass->measurements() < measured + 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_GE(compass->measurements(), measured + 2);
    world.place({.x = 0, .y = 0, .heading = heading});
  }
  static Bytes codes(const sim::MotorController& m) {
    Bytes out;
    for (const auto& r : m.requests()) out.push_back(r[0]);
    return out;
  }

  sim::MotorController left{"kebO1"}, right{"kebO0"};
  sim::I2cBoard board{"ttyUSB-KEBO0"};
  std::shared_ptr<sim::CompassDevice> compass = std::make_shared<sim::CompassDevice>();
  sim::World world{left, right};
  sim::Sandbox box;
};

// The bench's own output in order, with the heading service's lines ("\n",
// the calibration message, "\n\n") falling between them anywhere. Returns
// what is left once the bench's output is taken out.
std::string without_bench_output(const std::string& out, const std::string& bench) {
  std::string rest;
  size_t i = 0;
  for (char c : out) {
    if (i < bench.size() && c == bench[i])
      ++i;
    else
      rest += c;
  }
  EXPECT_EQ(i, bench.size()) << "bench output not found in order in:\n" << out;
  return rest;
}

// The whole start-up of the heading service came between the bench's lines.
void expect_bench_output(const std::string& out, const std::string& bench) {
  std::string rest = without_bench_output(out, bench);
  size_t newlines = 0;
  std::string words;
  for (char c : rest) {
    if (c == '\n')
      ++newlines;
    else
      words += c;
  }
  EXPECT_EQ(words, "キャリブレーションスタート") << out;
  EXPECT_EQ(newlines, 4u) << out;
}

const char kOpening[] = "Compass thread create..\nopening device ...\n";
const std::string kStart = std::string(kOpening) + "left motor : success\nright motor : success\n";

TEST_F(CompassBench, TypedHeadingDrivesOneMetreBackwardsHoldingIt) {
  attach_all();
  box.input("\n\n");  // one for the bench, one for the calibration
  box.input_after("angle_ref[deg] ? \n", "90\n");
  box.start("compass_run_bench");
  put_down_after_calibration(88);
  auto r = box.wait(55s);  // under the runner's 120 s, with room for ASan and load
  auto p = world.pose();

  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  auto shown = r.out.rfind("angle =  ");
  ASSERT_NE(shown, std::string::npos);
  std::string after_run = r.out.substr(shown + 9, 5);
  EXPECT_NEAR(std::stod(after_run), 90, 2);
  expect_bench_output(r.out, kStart +
                                 "motor start\nstarting ...\nangle =  88.00[deg]\n\n"
                                 "angle_ref[deg] ? \nend\nstarting ...\nangle =  " +
                                 after_run +
                                 "[deg]\n\nangle_ref[deg] ? \n[ERROR] invalid input value\n");

  // One metre backwards along heading 90 (+x), ended within 20 mm.
  EXPECT_NEAR(p.x, -1000, 25);
  EXPECT_NEAR(p.y, 0, 25);
  EXPECT_NEAR(p.heading, 90, 2);
  // The run ends braked, then each handle's count is rebased: the controller's
  // own count is cleared while the robot stands.
  for (const auto* m : {&left, &right}) {
    Bytes c = codes(*m);
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(Bytes(c.end() - 3, c.end()), (Bytes{0x08, 0x02, 0x00}));
    EXPECT_LT(std::fabs(m->wheel().count), 1);
    EXPECT_FALSE(m->wheel().started);
  }
}

class NoHeading : public CompassBench, public ::testing::WithParamInterface<const char*> {};

// A letter is no number; neither is an infinite heading or "nan", which "%lf"
// would convert but no run could hold (an infinite one left the robot
// standing in a run that never ended).
TEST_P(NoHeading, EndsTheBench) {
  attach_all();
  box.input("\n\n");
  box.input_after("angle_ref[deg] ? \n", GetParam());
  box.start("compass_run_bench");
  put_down_after_calibration(-4);  // 356 to the compass, 15.82 through the service's mapping
  auto r = box.wait(30s);
  EXPECT_EQ(r.status, 255);
  expect_bench_output(r.out, kStart +
                                 "motor start\nstarting ...\nangle =  15.82[deg]\n\n"
                                 "angle_ref[deg] ? \n[ERROR] invalid input value\n");
  // Opened, never driven.
  for (const auto* m : {&left, &right})
    EXPECT_EQ(codes(*m), (Bytes{0x01, 0x01, 0x00, 0x01, 0x04, 0x08}));
}

// Named by the typed word's letters ("-Infinity" reads MinusInfinity).
INSTANTIATE_TEST_SUITE_P(CompassBench, NoHeading,
                         ::testing::Values("north\n", "inf\n", "-Infinity\n", "nan\n"),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) {
                             if (*c == '-') name += "Minus";
                             if (std::isalpha(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST_F(CompassBench, NoBoardEndsTheBenchFromTheHeadingService) {
  box.attach("/dev/kebO1", left);
  box.attach("/dev/kebO0", right);
  box.keep_input_open();
  auto r = box.run("compass_run_bench", 30s);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "ERROR: No I2C bus");
}

// The board list comes late (a slow shell): the bench already waits for the
// operator's line when the heading service finds no board, and that still
// ends the program at once.
TEST_F(CompassBench, NoBoardEndsTheBenchWhileItWaitsForTheOperator) {
  box.attach("/dev/kebO1", left);
  box.attach("/dev/kebO0", right);
  box.keep_input_open();
  std::filesystem::create_directories(box.workdir() + "/slow");
  box.write_file("slow/ls", "#!/bin/sh\nsleep 1\nexec /bin/ls \"$@\"\n");
  std::filesystem::permissions(box.workdir() + "/slow/ls", std::filesystem::perms::owner_all);
  box.prepend_path(box.workdir() + "/slow");
  auto r = box.run("compass_run_bench", 20s);
  EXPECT_FALSE(r.timed_out) << "the program waits for good";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: No I2C bus");
}

TEST_F(CompassBench, MotorThatCannotBeOpenedEndsTheBench) {
  const struct {
    const char* missing;
    const char* err;
    const char* out;
  } cases[] = {
      {"/dev/kebO1", "[ERROR] cannot open : /dev/kebO1 : left motor\n", ""},
      {"/dev/kebO0", "[ERROR] cannot open : /dev/kebO0 : right motor\n", "left motor : success\n"},
  };
  for (const auto& c : cases) {
    sim::MotorController l{"kebO1"}, rr{"kebO0"};
    sim::I2cBoard b{"ttyUSB-KEBO0"};
    b.plug(kCompassAddress, std::make_shared<sim::CompassDevice>());
    sim::Sandbox s;
    if (std::string(c.missing) != "/dev/kebO1") s.attach("/dev/kebO1", l);
    if (std::string(c.missing) != "/dev/kebO0") s.attach("/dev/kebO0", rr);
    s.attach("/dev/ttyUSB-KEBO0", b);
    s.keep_input_open();  // the heading service waits in its calibration
    auto r = s.run("compass_run_bench", 30s);
    EXPECT_EQ(r.status, 255) << c.missing;
    EXPECT_EQ(r.err, c.err);
    // The heading service got as far as its calibration, or not quite.
    std::string rest = without_bench_output(r.out, kOpening + std::string(c.out));
    EXPECT_TRUE(rest == "" || rest == "\n" || rest == "\nキャリブレーションスタート\n") << r.out;
  }
}

}  // namespace
