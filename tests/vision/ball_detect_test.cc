// One ball measurement: a picture taken by the stand-in capture command,
// loaded and thresholded for the target letter.
#include "vision/ball_detect.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/vision/tool_env.h"

namespace {

using pictures::Measure;

Measure detect(int target, Measure start = {}) {
  Measure m = start;
  ball_detect(&m.rate, &m.lsl, &m.lsr, &m.rsl, &m.rsr, target);
  return m;
}

class BallDetect : public ToolEnv {
 protected:
  void use_picture(const cv::Mat& m) {
    frame = pictures::write_jpeg(dir + ".jpg", m);
    camera(frame);
  }
  void TearDown() override {
    if (!frame.empty()) unlink(frame.c_str());
    ToolEnv::TearDown();
  }
  std::string frame;
};

TEST_F(BallDetect, MeasuresANewPictureInTheTargetsWindow) {
  cv::Mat picture = pictures::ball({200, 150}, 25, pictures::kBlue);
  use_picture(picture);
  Measure want = pictures::measure(cv::imread(frame), pictures::kBlueWindow);
  ASSERT_GT(want.rsl, 1000);
  EXPECT_EQ(detect('b'), want);
  EXPECT_EQ(detect('r'), Measure{});
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].command, "uvccapture -othief.jpg -x320 -y240");
}

TEST_F(BallDetect, OnlyLowerCaseRAndBHaveAWindow) {
  use_picture(pictures::ball({40, 150}, 25, pictures::kRed));
  const Measure untouched{42.0, 1, 2, 3, 4};
  for (int letter : {int{'g'}, int{'R'}, int{'B'}, EOF, 0}) {
    testing::internal::CaptureStdout();
    Measure m = detect(letter, untouched);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "target_color.txtにターゲットの色が正しく入力されていません。\n")
        << letter;
    EXPECT_EQ(m, untouched) << letter;
  }
}

TEST_F(BallDetect, NoUsablePictureMeasuresNothingAndSaysSo) {
  const Measure before{42.0, 1, 2, 3, 4};
  // No camera: the capture writes nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(detect('r', before), Measure{});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ball_detect: no picture in thief.jpg"),
            std::string::npos);

  // A picture that is not a JPEG at all.
  frame = dir + ".jpg";
  std::ofstream(frame) << "not a picture";
  camera(frame);
  testing::internal::CaptureStderr();
  EXPECT_EQ(detect('b', before), Measure{});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ball_detect: no picture"),
            std::string::npos);
}

TEST_F(BallDetect, GreyPictureIsMeasuredAsColourWithoutOverrun) {
  cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(128));
  use_picture(grey);
  ASSERT_EQ(cv::imread(frame, cv::IMREAD_ANYCOLOR).channels(), 1);
  EXPECT_EQ(detect('r'), Measure{});
}

}  // namespace
