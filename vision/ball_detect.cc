#include "vision/ball_detect.h"

#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "vision/col_threshold.h"
#include "vision/img_update.h"

namespace {

struct Window {
  int h_low, h_high, s_low, s_high, v_low, v_high;
};

// OpenCV's 8-bit HSV scale: H in half degrees.
constexpr Window kRed{3, 11, 70, 255, 20, 255};
constexpr Window kBlue{87, 115, 70, 255, 20, 255};

}  // namespace

void ball_detect(double* rate, int* lsl, int* lsr, int* rsl, int* rsr, int target) {
  img_update("thief.jpg", 320, 240);
  // The letter is judged on every call, whether or not a picture came.
  const Window* w = target == 'r' ? &kRed : target == 'b' ? &kBlue : nullptr;
  if (w == nullptr) {
    std::printf("target_color.txtにターゲットの色が正しく入力されていません。\n");
    std::fflush(stdout);
    return;
  }
  // Always three 8-bit channels, whatever the file holds, so the scan can
  // never run past a grey or alpha picture's data; and the pixels as they
  // are stored: a turn by an orientation tag would swap the quarters.
  cv::Mat picture;
  try {
    picture = cv::imread("thief.jpg", cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    picture.release();
  }
  if (picture.empty()) {
    std::fprintf(stderr, "ball_detect: no picture in thief.jpg, nothing measured\n");
    *rate = 0;
    *lsl = *lsr = *rsl = *rsr = 0;
    return;
  }
  cv::Mat mask(picture.size(), CV_8UC1);
  col_threshold(picture, mask, w->h_low, w->h_high, w->s_low, w->s_high, w->v_low, w->v_high, "HSV",
                rate, lsl, lsr, rsl, rsr);
}
