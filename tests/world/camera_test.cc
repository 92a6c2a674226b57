// The camera: pictures rendered from the robot's pose, measured by the
// vision code's own colour threshold, and taken live by a program in the
// sandbox through the stand-in capture command.
#include "sim/world/camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "sim/tools/tool_calls.h"
#include "sim/rig/robot.h"
#include "vision/ball_quarter.h"
#include "vision/col_threshold.h"

namespace {

using namespace std::chrono_literals;

struct Measured {
  double rate = 0;
  int quarter = 0;
};

// The ball finder's measurement: the HSV window of the target letter (red
// H 3-11, blue H 87-115, S 70-255, V 20-255) over the picture.
Measured measure(const cv::Mat& picture, char colour) {
  cv::Mat mask;
  double rate = 0;
  int lsl = 0, lsr = 0, rsl = 0, rsr = 0;
  int h_low = colour == 'b' ? 87 : 3, h_high = colour == 'b' ? 115 : 11;
  col_threshold(picture, mask, h_low, h_high, 70, 255, 20, 255, "HSV", &rate, &lsl, &lsr, &rsl,
                &rsr);
  return {rate, rate > 0 ? ball_quarter(lsl, lsr, rsl, rsr) : 0};
}

// Through a JPEG, as the program gets it.
cv::Mat as_jpeg(const cv::Mat& picture) {
  std::vector<uint8_t> bytes;
  cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
  return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// The robot at (2250, 1000) facing +y: its camera, 100 mm ahead, is at
// (2250, 1100). A ball `mm` from the camera at `bearing` degrees right of
// the heading.
sim::Course course_with_ball(const char* csv, double bearing, double mm, char colour = 'r') {
  auto course = sim::Course::parse(csv);
  double b = bearing * M_PI / 180;
  course.set_ball(sim::Ball{
      .x = 2250 + mm * std::sin(b), .y = 1100 + mm * std::cos(b), .radius = 60, .colour = colour});
  return course;
}
const sim::Pose kRobot{2250, 1000, 0};

TEST(CameraPicture, TheBallLiesInTheQuarterOfItsBearing) {
  // 60 degrees across 320 columns: f = 160 / tan 30 = 277 px, so a bearing
  // b puts the ball's centre at column 160 + 277 tan b.
  const struct {
    double bearing;
    char colour;
    int quarter;
  } cases[] = {
      {-20, 'r', 1},  // column 59
      {-8, 'r', 2},   // column 121
      {8, 'r', 3},    // column 199
      {20, 'r', 4},   // column 261
      {-20, 'b', 1}, {20, 'b', 4},
  };
  for (const auto& c : cases) {
    auto course = course_with_ball("", c.bearing, 450, c.colour);
    int drawn = 0;
    auto m = measure(as_jpeg(sim::render_view(course, kRobot, {}, 320, 240, &drawn)), c.colour);
    EXPECT_EQ(m.quarter, c.quarter) << c.bearing << " " << c.colour;
    // 450 mm away the ball is a disc of radius 277 * 60 / 450 = 37 px
    // (cut by the picture's lower edge): well above the 1.5 % sighting.
    EXPECT_GT(m.rate, 3.0) << c.bearing;
    EXPECT_NEAR(m.rate, drawn / 768.0, 0.5) << c.bearing;
    // Not the other colour.
    EXPECT_EQ(
        measure(as_jpeg(sim::render_view(course, kRobot, {})), c.colour == 'r' ? 'b' : 'r').rate, 0)
        << c.bearing;
  }
}

TEST(CameraPicture, TheBallShrinksWithDistanceAndHidesBehindWalls) {
  auto rate_at = [](const char* csv, double bearing, double mm) {
    return measure(as_jpeg(sim::render_view(course_with_ball(csv, bearing, mm), kRobot, {})), 'r')
        .rate;
  };
  // Twice as far, a quarter of the area (a little more than a quarter: the
  // near disc is cut by the picture's edge).
  double near = rate_at("", 0, 800), far = rate_at("", 0, 1600);
  EXPECT_GT(far, 0);
  EXPECT_GT(near, 3 * far);
  EXPECT_LT(near, 5 * far);
  // A wall at y 1500 (the +y side of square (4, 2)) stands between the
  // camera and a ball at y 1900; a ball at y 1400 is in front of it.
  EXPECT_EQ(rate_at("4,2,1\n", 0, 800), 0);
  EXPECT_GT(rate_at("4,2,1\n", 0, 300), 3);
  // Behind the robot, or outside the 60 degrees: not in the picture.
  EXPECT_EQ(rate_at("", 180, 500), 0);
  EXPECT_EQ(rate_at("", 40, 500), 0);
  // The walls themselves never look like a ball, near or far.
  auto walls = sim::Course::parse("4,2,1,1,1,1\n4,3,1,1,1,1\n");
  for (double heading : {0.0, 45.0, 90.0}) {
    auto picture = as_jpeg(sim::render_view(walls, {2250, 1250, heading}, {}));
    EXPECT_EQ(measure(picture, 'r').rate, 0) << heading;
    EXPECT_EQ(measure(picture, 'b').rate, 0) << heading;
  }
}

// The detect bench in the sandbox, taking its pictures through the stand-in
// capture command from the robot's camera.
TEST(LiveCamera, DetectBenchFindsTheBallWhereTheRobotSeesIt) {
  sim::SimRobotConfig cfg;
  cfg.start = kRobot;
  cfg.calibrate_facing_zero = false;
  // 20 degrees right, 450 mm from the camera: quarter 4.
  cfg.ball = sim::Ball{.x = 2250 + 450 * std::sin(20 * M_PI / 180),
                       .y = 1100 + 450 * std::cos(20 * M_PI / 180)};
  sim::SimRobot robot(cfg);
  sim::Sandbox box;
  robot.attach(box);
  auto r = box.run("ball_detect_bench", 60s);
  EXPECT_EQ(r.status, 0) << r.err;
  size_t found = 0;
  for (size_t at = 0; (at = r.out.find("怪盗の向きは  4 の方向だよ!!\n", at)) != std::string::npos;
       ++at)
    ++found;
  EXPECT_EQ(found, 21u) << r.out;

  // Every picture recorded with the pose it was taken from.
  auto photos = robot.photos();
  ASSERT_EQ(photos.size(), 21u);
  for (const auto& p : photos) {
    EXPECT_EQ(p.name, "thief.jpg");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_NEAR(p.pose.x, 2250, 0.01);
    EXPECT_GT(p.ball_pixels, 2304);  // 3 %
  }
  auto calls = sim::parse_tool_calls(box.tools_log());
  ASSERT_EQ(calls.size(), 21u);
  EXPECT_EQ(calls[0].command, "uvccapture -othief.jpg -x320 -y240");
  EXPECT_EQ(calls[0].result, "rendered");
}

TEST(LiveCamera, AFailingCameraGivesNoPicture) {
  sim::SimRobotConfig cfg;
  cfg.calibrate_facing_zero = false;
  sim::SimRobot robot(cfg);
  robot.camera()->set_failing(true);
  sim::Sandbox box;
  robot.attach(box);
  box.input("5\n");
  auto r = box.run("capture_bench", 30s);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(box.file_exists("treasure_5.jpg"));
  auto calls = sim::parse_tool_calls(box.tools_log());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].command, "uvccapture -otreasure_5.jpg -x320 -y240 -q100");
  EXPECT_EQ(calls[0].result, "no picture");
  EXPECT_EQ(calls[1].result, "missing");
  ASSERT_EQ(robot.photos().size(), 1u);
  EXPECT_FALSE(robot.photos()[0].ok);
  EXPECT_EQ(robot.photos()[0].name, "treasure_5.jpg");
}

}  // namespace
