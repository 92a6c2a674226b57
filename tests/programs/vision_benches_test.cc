// The ball finder, ball detect and capture benches, run unchanged in the
// sandbox with the stand-in capture command and upload script on PATH and
// the camera's pictures made here as JPEG files.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/build_dirs.h"
#include "sim/sandbox/sandbox.h"
#include "sim/tools/tool_calls.h"
#include "tests/vision/pictures.h"

namespace {

using namespace std::chrono_literals;
using pictures::Block;
using pictures::kBlue;
using pictures::kRed;

const char kNotFound[] = "ボールが見つからないよ!!\n";
// Unlike the other two messages this one has no newline, so whatever the bench prints next follows
// on the same line.
const char kCamera[] = "******this camera is not working!******";
const char kColour[] = "target_color.txtにターゲットの色が正しく入力されていません。\n";

std::string direction_line(int d) {
  return "怪盗の向きは  " + std::to_string(d) + " の方向だよ!!\n";
}

// The share is taken of the whole 320 x 240 picture, 76800 pixels: 1152 gives 1152 / 76800 * 100 =
// 1.5, printed by %lf with six decimals as 1.500000. The expected texts are compared exactly, so
// the format must match the bench's to the character.
std::string rate_line(int count) {
  char line[64];
  std::snprintf(line, sizeof line, "white rate = %lf[%%]\n", count / 76800.0 * 100);
  return line;
}

// The four counts are matching pixels per vertical band, from left to right. The blanks around the
// tabs, and the tab before the newline, are part of the expected output.
std::string counts_line(int a, int b, int c, int d) {
  char line[96];
  std::snprintf(line, sizeof line, "lsl=%d \t lsr=%d \t rsl=%d \t rsr=%d \t\n", a, b, c, d);
  return line;
}

class VisionBench : public ::testing::Test {
 protected:
  void SetUp() override {
    frames = pictures::temp_dir();
    box.prepend_path(sim::build::kToolsDir);
  }
  void TearDown() override {
    // With an error code, remove_all reports a failure there instead of throwing out of the
    // tear-down.
    std::error_code ec;
    std::filesystem::remove_all(frames, ec);
  }
  // Frames taken by the camera one per capture, the last one repeated.
  void film(const std::vector<cv::Mat>& pictures) {
    // Names count from 01 with two digits, so name order equals filming order up to 99 frames. The
    // tests also look for these names in the tool log, as in "wrote 01.jpg".
    for (size_t i = 0; i < pictures.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/%02zu.jpg", i + 1);
      pictures::write_jpeg(frames + name, pictures[i]);
    }
    box.set_env("SIM_CAMERA", frames);
  }
  std::vector<sim::ToolCall> calls() const { return sim::parse_tool_calls(box.tools_log()); }
  // For benches that run until stopped; the result holds everything printed up to the signal,
  // which may be more than the test waited for.
  sim::RunResult stop() {
    box.signal(SIGTERM);
    return box.wait(10s);
  }

  std::string frames;
  sim::Sandbox box;
};

// A picture is expected to be uploaded only when its share beats the best before it: 2.0, 5.0 and
// 6.0 % are sent, while 4.0 and 3.28 % come after 5.0 % and are not. The order of the frames
// therefore matters as much as their contents.
TEST_F(VisionBench, BallFinderDecidesUploadsAndPointsAsSeen) {
  // Blocks on even columns keep exact counts through the JPEG.
  film({
      pictures::scene({{{10, 10, 32, 36}, kRed}}),   // 1152 px, exactly 1.5 %
      pictures::scene({{{10, 10, 32, 34}, kRed}}),   // below 1.5 %
      pictures::scene({{{10, 10, 32, 48}, kRed}}),   // 2.0 %, leftmost: uploaded
      pictures::scene({{{90, 10, 64, 60}, kRed}}),   // 5.0 %, second: uploaded
      pictures::scene({{{170, 10, 64, 48}, kRed}}),  // 4.0 %, third: not better
      pictures::scene({{{60, 10, 42, 60}, kRed}}),   // tie of the first two bands
      pictures::scene({{{250, 10, 64, 72}, kRed}}),  // 6.0 %, rightmost: uploaded
      pictures::scene({{{10, 10, 32, 48}, kBlue}}),  // no red at all
  });
  box.write_file("target_color.txt", "r\n");
  box.start("ball_finder_bench");
  // Each cycle's camera check prints the count of its copy first.
  std::string want = "Ball find thread create..\n";
  want += "1\n" + rate_line(1152) + counts_line(1152, 0, 0, 0) + kCamera;
  want += "1\n" + rate_line(1088) + counts_line(1088, 0, 0, 0) + kNotFound;
  want += "1\n" + rate_line(1536) + counts_line(1536, 0, 0, 0) + direction_line(1);
  want += "1\n" + rate_line(3840) + counts_line(0, 3840, 0, 0) + direction_line(2);
  want += "1\n" + rate_line(3072) + counts_line(0, 0, 3072, 0) + direction_line(3);
  // The block covers columns 60 to 101 and is split into 21 columns on each side, 21 * 60 = 1260
  // pixels each. With no single largest band the expected direction is 4, the same as for the
  // rightmost band below.
  want += "1\n" + rate_line(2520) + counts_line(1260, 1260, 0, 0) + direction_line(4);
  want += "1\n" + rate_line(4608) + counts_line(0, 0, 0, 4608) + direction_line(4);
  want += "1\n" + rate_line(0) + counts_line(0, 0, 0, 0) + kNotFound;
  ASSERT_TRUE(box.wait_for_output(want, 60s)) << box.output();
  auto r = stop();
  // The last frame repeats until the bench is stopped, so further cycles may follow and only the
  // beginning is compared.
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  EXPECT_EQ(r.err, "");

  // Uploads right after the captures of the frames 3, 4 and 7, each followed
  // by a second's pause before the next picture.
  auto c = calls();
  std::vector<std::string> seen;
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i].command == "python sshsample.py thief.jpg") {
      seen.push_back("upload");
      // The picture uploaded is the frame the capture before it wrote.
      ASSERT_GT(i, 0u);
      ASSERT_EQ(c[i - 1].result.rfind("wrote ", 0), 0u) << c[i - 1].result;
      // substr(6) drops "wrote " and leaves the frame's file name, which ties the upload to the
      // picture captured just before it.
      EXPECT_EQ(c[i].result, pictures::sent(frames + "/" + c[i - 1].result.substr(6)));
      // The bench may have been stopped right after an upload, leaving no later call to measure
      // the pause against.
      if (i + 1 < c.size()) {
        EXPECT_GE(c[i + 1].t - c[i].t, 1.0);
      }
    } else {
      EXPECT_EQ(c[i].command, "uvccapture -othief.jpg -x320 -y240");
      seen.push_back(c[i].result);
    }
  }
  std::vector<std::string> expected{"wrote 01.jpg", "wrote 02.jpg", "wrote 03.jpg", "upload",
                                    "wrote 04.jpg", "upload",       "wrote 05.jpg", "wrote 06.jpg",
                                    "wrote 07.jpg", "upload",       "wrote 08.jpg"};
  ASSERT_GE(seen.size(), expected.size());
  // Captures made after the eighth frame are cut off before comparing, as their number depends on
  // when the bench was stopped.
  seen.resize(expected.size());
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(box.file_exists("check_img.jpg"));
}

TEST_F(VisionBench, BallFinderTakesTheFirstCharacterOfTheTargetFile) {
  // Only a lower-case b selects blue here. "Blue" and the empty file bring the colour message, and
  // the blue block then counts as 0 pixels.
  const struct {
    const char* file;
    bool blue_window;
  } cases[] = {{"b\n", true}, {"blue", true}, {"Blue", false}, {"", false}};
  for (const auto& c : cases) {
    sim::Sandbox b;
    b.prepend_path(sim::build::kToolsDir);
    std::string frame = frames + "/blue.jpg";
    pictures::write_jpeg(frame, pictures::scene({{{250, 10, 64, 72}, kBlue}}));
    // A single file instead of a directory: every capture sees the same picture.
    b.set_env("SIM_CAMERA", frame);
    b.write_file("target_color.txt", c.file);
    b.start("ball_finder_bench");
    std::string want =
        c.blue_window
            ? "1\n" + rate_line(4608) + counts_line(0, 0, 0, 4608) + direction_line(4)
            : std::string(kColour) + "1\n" + rate_line(0) + counts_line(0, 0, 0, 0) + kNotFound;
    EXPECT_TRUE(b.wait_for_output(want, 30s)) << c.file << b.output();
    b.signal(SIGTERM);
    b.wait(10s);
  }
}

TEST_F(VisionBench, BallFinderWithoutTargetFileEndsTheProgram) {
  auto r = box.run("ball_finder_bench");
  // An exit status keeps only its low eight bits, so 255 is what exit(-1) looks like from outside.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Ball find thread create..\n");
  EXPECT_TRUE(calls().empty());
}

TEST_F(VisionBench, BallDetectBenchMeasuresTwentyOneTimes) {
  film({pictures::scene({{{170, 20, 64, 80}, kBlue}})});  // 6.67 %, third band
  box.write_file("target_color.txt", "b");
  auto r = box.run("ball_detect_bench", 60s);
  EXPECT_EQ(r.status, 0);
  std::string one = rate_line(5120) + counts_line(0, 0, 5120, 0) + direction_line(3);
  std::string want;
  // This bench ends by itself, so its whole output can be compared, not just a prefix.
  for (int i = 0; i < 21; ++i) want += one;
  EXPECT_EQ(r.out, want);
  auto c = calls();
  EXPECT_EQ(c.size(), 21u);
  for (const auto& call : c) EXPECT_EQ(call.command, "uvccapture -othief.jpg -x320 -y240");
}

TEST_F(VisionBench, BallDetectBenchThresholdIsThreePerCent) {
  // 32 * 72 = 2304 pixels, and 2304 / 76800 is 3.0 %. The expected answer is "not found", so a
  // ball must exceed the threshold, not just reach it. Unlike the ball finder, this bench prints
  // no band counts when nothing is found.
  film({pictures::scene({{{10, 10, 32, 72}, kRed}})});  // exactly 3.0 %
  box.write_file("target_color.txt", "r\n");
  auto r = box.run("ball_detect_bench", 60s);
  EXPECT_EQ(r.status, 0);
  std::string want;
  for (int i = 0; i < 21; ++i) want += rate_line(2304) + kNotFound;
  EXPECT_EQ(r.out, want);
}

TEST_F(VisionBench, BallDetectBenchWithoutACameraOrTarget) {
  {
    // A sandbox of its own, so that the fixture's box stays without a target file for the second
    // half. SIM_CAMERA is left unset: the missing picture counts as 0 % and the bench still
    // completes all its rounds with status 0.
    sim::Sandbox b;
    b.prepend_path(sim::build::kToolsDir);
    b.write_file("target_color.txt", "r");
    auto r = b.run("ball_detect_bench", 60s);
    EXPECT_EQ(r.status, 0);
    std::string want;
    for (int i = 0; i < 21; ++i) want += rate_line(0) + kNotFound;
    EXPECT_EQ(r.out, want);
    EXPECT_NE(r.err.find("ball_detect: no picture in thief.jpg"), std::string::npos);
  }
  auto r = box.run("ball_detect_bench");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[ERROR] cannot open : target_color.txt\n");
  // The target file is checked before the first capture, so no tool has been called.
  EXPECT_TRUE(calls().empty());
}

TEST_F(VisionBench, CaptureBenchTakesAndUploadsTheTypedTreasure) {
  film({pictures::scene({{{10, 10, 32, 72}, kRed}})});
  box.input("7\n");
  auto r = box.run("capture_bench");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "please type treasure_number\n ");
  EXPECT_EQ(r.err, "");
  auto c = calls();
  // Exactly two calls, in this order: the upload needs the file that the capture writes.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].command, "uvccapture -otreasure_7.jpg -x320 -y240 -q100");
  EXPECT_EQ(c[0].result, "wrote 01.jpg");
  EXPECT_EQ(c[1].command, "python sshsample.py treasure_7.jpg");
  EXPECT_EQ(c[1].result, pictures::sent(frames + "/01.jpg"));
  EXPECT_TRUE(box.file_exists("treasure_7.jpg"));
}

TEST_F(VisionBench, CaptureBenchRefusesAnAnswerThatIsNotANumber) {
  // No digits at all, input that ends at once, a sign without digits, and a number beyond a 32-bit
  // int (maximum 2147483647). Each must be refused before any tool runs, hence the empty log.
  for (const char* answer : {"seven\n", "", "-\n", "99999999999\n"}) {
    sim::Sandbox b;
    b.prepend_path(sim::build::kToolsDir);
    b.input(answer);
    auto r = b.run("capture_bench");
    EXPECT_EQ(r.status, 255) << answer;
    EXPECT_EQ(r.out, "please type treasure_number\n ") << answer;
    EXPECT_EQ(r.err, "\n[ERROR] treasure_number must be a whole number\n") << answer;
    EXPECT_EQ(b.tools_log(), "") << answer;
  }
}

}  // namespace
