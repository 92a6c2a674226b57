// One ball measurement: a picture taken by the stand-in capture command,
// loaded and thresholded for the target letter.
#include "vision/ball_detect.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/vision/tool_env.h"

namespace {

using pictures::Measure;

// Puts an Exif block with the given orientation right after the JPEG's start
// marker: "Exif\0\0", a little-endian TIFF header and one IFD entry
// (tag 0x0112, SHORT, count 1).
void add_orientation_tag(const std::string& path, uint8_t orientation) {
  std::ifstream in(path, std::ios::binary);
  std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  // clang-format off
  const unsigned char app1[] = {
      0xFF, 0xE1, 0x00, 0x22,                          // APP1, 34 bytes with this field
      'E', 'x', 'i', 'f', 0, 0,                        // Exif header
      'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,    // TIFF header, IFD at 8
      0x01, 0x00,                                      // one entry
      0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,  // orientation, SHORT, 1
      orientation, 0x00, 0x00, 0x00,                   // its value
      0x00, 0x00, 0x00, 0x00,                          // no next IFD
  };
  // clang-format on
  jpeg.insert(2, reinterpret_cast<const char*>(app1), sizeof app1);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << jpeg;
}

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
  // A blue block 40 columns (140-179) by 30 rows: columns 140-160 are in
  // the second band, 161-179 in the third; 1200 of 76800 pixels.
  use_picture(pictures::scene({{{140, 100, 40, 30}, pictures::kBlue}}));
  EXPECT_EQ(detect('b'), (Measure{1.5625, 0, 21 * 30, 19 * 30, 0}));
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

// A camera that tags its JPEG as upside down (orientation 3) must not have
// its picture turned: the block stored at the left stays in the first band.
TEST_F(BallDetect, PictureIsMeasuredAsStoredWhateverItsOrientationTag) {
  use_picture(pictures::scene({{{0, 0, 40, 30}, pictures::kRed}}));
  add_orientation_tag(frame, 3);
  ASSERT_NE(cv::imread(frame).at<cv::Vec3b>(0, 0),
            cv::imread(frame, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION).at<cv::Vec3b>(0, 0))
      << "the tag is not seen by the loader";
  EXPECT_EQ(detect('r'), (Measure{1.5625, 1200, 0, 0, 0}));
}

TEST_F(BallDetect, WrongLetterIsToldEvenWithoutAPicture) {
  const Measure untouched{42.0, 1, 2, 3, 4};
  testing::internal::CaptureStdout();
  Measure m = detect('g', untouched);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "target_color.txtにターゲットの色が正しく入力されていません。\n");
  EXPECT_EQ(m, untouched);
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
