// The colour threshold: window limits, band limits and the pixel count, on
// pictures made in memory and on real JPEG pictures.
#include "vision/col_threshold.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/vision/pictures.h"
#include "vision/ball_quarter.h"

namespace {

using pictures::Measure;

// Checks the colour threshold's three results: the percentage of matching pixels, the count in
// each of four vertical bands and the mask. Synthetic pictures in "RGB" mode pin down exact
// limits, a second implementation built on OpenCV calls checks random HSV pictures, and JPEG round
// trips check realistic balls and stripes. The band counts then feed ball_quarter, which turns
// them into a quarter from 1 to 4. The counters are added to, not reset, so the starting values a
// caller passes in matter.
struct Result {
  double rate;
  int counts[4];
  cv::Mat mask;
};

// Runs col_threshold with the counters starting at `start`.
Result run(const cv::Mat& picture, const pictures::Window& w, const char* space, int start = 0) {
  // The rate starts at -1, which no measurement can give, so a call that leaves it unwritten shows
  // up in the checks.
  Result r{-1, {start, start, start, start}, {}};
  col_threshold(picture, r.mask, w.h_low, w.h_high, w.s_low, w.s_high, w.v_low, w.v_high, space,
                &r.rate, &r.counts[0], &r.counts[1], &r.counts[2], &r.counts[3]);
  return r;
}

// A picture whose "RGB" conversion is the converted pixel (c0, c1, c2).
cv::Mat converted_as(int width, int height, int c0, int c1, int c2) {
  // OpenCV stores blue first, so converting to RGB only swaps the outer channels: (7, 100, 100) is
  // stored as B 100, G 100, R 7. The tests can thus set exact converted values, with none of the
  // rounding an HSV conversion brings.
  return cv::Mat(height, width, CV_8UC3, cv::Scalar(c2, c1, c0));
}

// Each limit is tried on both sides: for red, hue 3 and 11 match while 2 and 12 don't, and
// saturation 69 or value 19 alone is enough to reject a pixel.
TEST(ColThreshold, WindowLimitsAreInclusive) {
  const struct {
    pictures::Window window;
    int c0, c1, c2;
    bool inside;
  } cases[] = {
      {pictures::kRedWindow, 3, 70, 20, true},      {pictures::kRedWindow, 11, 255, 255, true},
      {pictures::kRedWindow, 2, 70, 20, false},     {pictures::kRedWindow, 12, 70, 20, false},
      {pictures::kRedWindow, 3, 69, 20, false},     {pictures::kRedWindow, 3, 70, 19, false},
      {pictures::kBlueWindow, 87, 70, 20, true},    {pictures::kBlueWindow, 115, 255, 255, true},
      {pictures::kBlueWindow, 86, 200, 200, false}, {pictures::kBlueWindow, 116, 200, 200, false},
  };
  for (const auto& c : cases) {
    // Wide enough for the vector path and a scalar tail.
    auto r = run(converted_as(37, 3, c.c0, c.c1, c.c2), c.window, "RGB");
    std::string what =
        std::to_string(c.c0) + "," + std::to_string(c.c1) + "," + std::to_string(c.c2);
    EXPECT_EQ(r.rate, c.inside ? 100.0 : 0.0) << what;
    EXPECT_EQ(cv::countNonZero(r.mask), c.inside ? 37 * 3 : 0) << what;
  }
}

TEST(ColThreshold, WholePictureAndNothing) {
  auto all = run(converted_as(320, 240, 7, 100, 100), pictures::kRedWindow, "RGB");
  EXPECT_EQ(all.rate, 100.0);
  // The boundary columns make the bands unequal: columns 0-80 give 81 * 240 = 19440, the two
  // middle bands 80 * 240 = 19200 each, and columns 241-319 give 79 * 240 = 18960. Together they
  // make 76800.
  EXPECT_EQ(std::vector<int>(all.counts, all.counts + 4),
            (std::vector<int>{19440, 19200, 19200, 18960}));
  EXPECT_EQ(cv::countNonZero(all.mask == 255), 320 * 240);

  auto none = run(converted_as(320, 240, 50, 100, 100), pictures::kRedWindow, "RGB");
  EXPECT_EQ(none.rate, 0.0);
  EXPECT_EQ(std::vector<int>(none.counts, none.counts + 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(cv::countNonZero(none.mask), 0);
  // The mask went in empty, so it must be given its type and size even when no pixel matches.
  EXPECT_EQ(none.mask.type(), CV_8UC1);
  EXPECT_EQ(none.mask.size(), cv::Size(320, 240));
}

TEST(ColThreshold, BoundaryColumnBelongsToTheBandOnItsLeft) {
  const struct {
    int column;
    int band;
  } cases[] = {{0, 0}, {80, 0}, {81, 1}, {160, 1}, {161, 2}, {240, 2}, {241, 3}, {319, 3}};
  for (const auto& c : cases) {
    cv::Mat picture = converted_as(320, 240, 50, 100, 100);
    // Written in stored order, so the 7 becomes the first converted channel and falls in the red
    // window's 3-11, while the background's 50 stays outside it. The row comes first in at().
    picture.at<cv::Vec3b>(17, c.column) = cv::Vec3b(100, 100, 7);
    // Starting at 5 separates adding from overwriting: the band that gets the pixel must end at 6
    // and the others keep their 5.
    auto r = run(picture, pictures::kRedWindow, "RGB", 5);
    for (int b = 0; b < 4; ++b)
      EXPECT_EQ(r.counts[b], b == c.band ? 6 : 5) << "column " << c.column << " band " << b;
    // count / pixels * 100; the 32-bit x87 build rounds the quotient twice
    // (extended, then double), which may land one unit in the last place off.
    EXPECT_DOUBLE_EQ(r.rate, 1.0 / 76800 * 100);
    EXPECT_EQ(r.mask.at<uint8_t>(17, c.column), 255);
    EXPECT_EQ(cv::countNonZero(r.mask), 1);
  }
}

TEST(ColThreshold, LimitsBeyondTheByteRange) {
  // The first channel is 0 on purpose. Cutting the limits 256-300 down to a byte would make them
  // 0-44 and match it, and clamping both ends of -9 to -1 would make them 0-0 and match it too.
  // Both windows must stay empty.
  cv::Mat picture = converted_as(40, 4, 0, 255, 128);
  EXPECT_EQ(run(picture, {-5, 300, -1, 256, 0, 255}, "RGB").rate, 100.0);
  EXPECT_EQ(run(picture, {200, 100, 0, 255, 0, 255}, "RGB").rate, 0.0);
  EXPECT_EQ(run(picture, {256, 300, 0, 255, 0, 255}, "RGB").rate, 0.0);
  EXPECT_EQ(run(picture, {-9, -1, 0, 255, 0, 255}, "RGB").rate, 0.0);
}

// The same measurement built from OpenCV's own calls.
Result reference(const cv::Mat& picture, const pictures::Window& w) {
  Result r{0, {0, 0, 0, 0}, {}};
  cv::Mat hsv;
  cv::cvtColor(picture, hsv, cv::COLOR_BGR2HSV);
  // inRange includes both limits, the same rule the threshold has to follow.
  cv::inRange(hsv, cv::Scalar(w.h_low, w.s_low, w.v_low), cv::Scalar(w.h_high, w.s_high, w.v_high),
              r.mask);
  int W = picture.cols;
  // The last column of each band: 80, 160, 240 and 319 for a width of 320. Very narrow pictures
  // leave bands empty: at width 2 the ends are 0, 1, 1 and 1, so the first two bands get one
  // column each and the others none.
  int ends[4] = {W / 4, W / 2, 3 * W / 4, W - 1};
  int from = 0, total = 0;
  for (int b = 0; b < 4; ++b) {
    int to = std::max(from, ends[b] + 1);
    r.counts[b] = to > from ? cv::countNonZero(r.mask(cv::Range::all(), cv::Range(from, to))) : 0;
    total += r.counts[b];
    from = to;
  }
  // The comparison with this rate is exact, so the order of operations matters: dividing first and
  // then multiplying by 100 can round differently from the reverse.
  r.rate = static_cast<double>(total) / (static_cast<double>(picture.rows) * W) * 100;
  return r;
}

TEST(ColThreshold, AgreesWithOpenCVsOwnPipelineOnAnyPicture) {
  std::mt19937 random(5);
  // Width comes first. The small and odd sizes reach bands without columns and rows that don't
  // fill a whole number of vector steps.
  const cv::Size sizes[] = {{320, 240}, {317, 7}, {15, 3}, {1, 1}, {2, 5}, {33, 2}, {64, 1}};
  const pictures::Window windows[] = {pictures::kRedWindow,
                                      pictures::kBlueWindow,
                                      {0, 179, 0, 255, 0, 255},
                                      {40, 80, 10, 200, 30, 250}};
  for (const auto& size : sizes) {
    cv::Mat picture(size, CV_8UC3);
    // The upper bound is exclusive, so 256 is needed to get bytes up to 255.
    cv::randu(picture, 0, 256);
    // Half the pixels from a few colours near the windows' hues.
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x)
        if (random() % 2)
          picture.at<cv::Vec3b>(y, x) =
              cv::Vec3b(random() % 60, random() % 120, 150 + random() % 100);
    for (const auto& w : windows) {
      auto ours = run(picture, w, "HSV");
      auto ref = reference(picture, w);
      std::string what = std::to_string(size.width) + "x" + std::to_string(size.height);
      EXPECT_EQ(ours.rate, ref.rate) << what;
      EXPECT_EQ(std::vector<int>(ours.counts, ours.counts + 4),
                std::vector<int>(ref.counts, ref.counts + 4))
          << what;
      // Comparing two masks gives 255 wherever they differ, so a count of 0 means they agree at
      // every pixel, not just in their totals.
      EXPECT_EQ(cv::countNonZero(ours.mask != ref.mask), 0) << what;
    }
  }
}

TEST(ColThreshold, NotABgrPictureMeasuresNothing) {
  for (const cv::Mat& bad : {cv::Mat(), cv::Mat(240, 320, CV_8UC1, cv::Scalar(7))}) {
    testing::internal::CaptureStderr();
    auto r = run(bad, pictures::kRedWindow, "HSV", 3);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // The rate is still written, as 0 in place of the initial -1, while the counters keep the 3
    // they came with.
    EXPECT_EQ(r.rate, 0.0);
    EXPECT_EQ(std::vector<int>(r.counts, r.counts + 4), (std::vector<int>{3, 3, 3, 3}));
  }
}

TEST(ColThresholdJpeg, BallOfEachColourInEachQuarter) {
  const struct {
    const char* name;
    cv::Scalar colour;
    pictures::Window window, other;
  } colours[] = {{"red", pictures::kRed, pictures::kRedWindow, pictures::kBlueWindow},
                 {"blue", pictures::kBlue, pictures::kBlueWindow, pictures::kRedWindow}};
  // The middles of the four bands. With radius 30 the first ball spans columns 10-70, about ten
  // short of the boundary at 80, so the neighbouring bands can be required to hold exactly 0.
  const int centres[] = {40, 120, 200, 280};
  for (const auto& c : colours) {
    for (int q = 0; q < 4; ++q) {
      cv::Mat picture = pictures::through_jpeg(pictures::ball({centres[q], 120}, 30, c.colour));
      Measure m = pictures::measure(picture, c.window);
      int counts[4] = {m.lsl, m.lsr, m.rsl, m.rsr};
      std::string what = std::string(c.name) + " quarter " + std::to_string(q + 1);
      for (int b = 0; b < 4; ++b) {
        if (b == q)
          EXPECT_NEAR(counts[b], 2827, 150) << what;  // pi * 30^2
        else
          EXPECT_EQ(counts[b], 0) << what;
      }
      EXPECT_EQ(ball_quarter(m.lsl, m.lsr, m.rsl, m.rsr), q + 1) << what;
      EXPECT_EQ(pictures::measure(picture, c.other), Measure{}) << what;
    }
  }
  // White has saturation 0, far below the 70 both windows ask for.
  cv::Mat none = pictures::through_jpeg(pictures::scene({}));
  EXPECT_EQ(pictures::measure(none, pictures::kRedWindow), Measure{});
  EXPECT_EQ(pictures::measure(none, pictures::kBlueWindow), Measure{});
}

TEST(ColThresholdJpeg, StripesAcrossTheBandBoundaries) {
  // Two columns wide, so the JPEG keeps them exact: one column each side.
  const struct {
    // The stripe's left column. Two columns of 240 rows are 480 pixels, 0.625 % of 76800. A stripe
    // at 80 covers columns 80 and 81, which lie in different bands, so it splits into 240 and 240;
    // one at 78 stays whole.
    int column;
    Measure want;
  } cases[] = {
      {78, {0.625, 480, 0, 0, 0}},    {80, {0.625, 240, 240, 0, 0}}, {160, {0.625, 0, 240, 240, 0}},
      {240, {0.625, 0, 0, 240, 240}}, {318, {0.625, 0, 0, 0, 480}},
  };
  for (const auto& c : cases) {
    for (const auto& [colour, window] : {std::pair{pictures::kRed, pictures::kRedWindow},
                                         std::pair{pictures::kBlue, pictures::kBlueWindow}}) {
      cv::Mat picture = pictures::through_jpeg(pictures::scene({{{c.column, 0, 2, 240}, colour}}));
      EXPECT_EQ(pictures::measure(picture, window), c.want) << "column " << c.column;
    }
  }
}

// A shared maximum gives 4 even when the fourth band is empty, as with 500, 500, 0, 0. Four zeros
// give 4 as well, so the answer alone doesn't show that a ball was seen.
TEST(BallQuarter, LargestBandWinsAndATieGoesRight) {
  const struct {
    int lsl, lsr, rsl, rsr, want;
  } cases[] = {{900, 10, 10, 10, 1}, {10, 900, 10, 10, 2}, {10, 10, 900, 10, 3},
               {10, 10, 10, 900, 4}, {500, 500, 0, 0, 4},  {0, 7, 7, 0, 4},
               {0, 0, 0, 0, 4}};
  for (const auto& c : cases)
    EXPECT_EQ(ball_quarter(c.lsl, c.lsr, c.rsl, c.rsr), c.want)
        << c.lsl << " " << c.lsr << " " << c.rsl << " " << c.rsr;
}

}  // namespace
