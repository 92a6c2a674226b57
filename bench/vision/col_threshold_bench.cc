// col_threshold on camera-sized pictures against a reference built from
// OpenCV's own vectorised calls (conversion, window test, per-band counts),
// on the same pictures in one run. The results must be identical; the
// "ours/ref" counter of BM_Interleaved is the time ratio (below 1: ours is
// faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "vision/col_threshold.h"

namespace {

struct Window {
  int h_low, h_high, s_low, s_high, v_low, v_high;
};
constexpr Window kRed{3, 11, 70, 255, 20, 255};
constexpr Window kBlue{87, 115, 70, 255, 20, 255};

struct Result {
  double rate = 0;
  int counts[4] = {0, 0, 0, 0};
  cv::Mat mask;
};

// Camera-like pictures: a lit, noisy room with red and blue balls here and
// there, through the camera's JPEG.
std::vector<cv::Mat> make_pictures() {
  std::mt19937 random(11);
  std::vector<cv::Mat> out;
  for (int i = 0; i < 8; ++i) {
    cv::Mat m(240, 320, CV_8UC3);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        m.at<cv::Vec3b>(y, x) = cv::Vec3b(60 + x / 4, 80 + y / 3, 90 + (x + y) / 8);
    cv::Mat noise(m.size(), CV_8UC3);
    cv::randn(noise, 0, 12);
    m += noise;
    for (int b = 0; b < 3; ++b) {
      cv::Scalar colour = random() % 2 ? cv::Scalar(10, 60, 200) : cv::Scalar(200, 130, 20);
      cv::circle(m, {int(random() % 320), int(random() % 240)}, 10 + int(random() % 40), colour,
                 cv::FILLED);
    }
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", m, jpeg);
    out.push_back(cv::imdecode(jpeg, cv::IMREAD_COLOR));
  }
  return out;
}

const std::vector<cv::Mat>& pictures() {
  static const std::vector<cv::Mat> p = make_pictures();
  return p;
}

void ours(const cv::Mat& picture, const Window& w, Result& r) {
  r.counts[0] = r.counts[1] = r.counts[2] = r.counts[3] = 0;
  col_threshold(picture, r.mask, w.h_low, w.h_high, w.s_low, w.s_high, w.v_low, w.v_high, "HSV",
                &r.rate, &r.counts[0], &r.counts[1], &r.counts[2], &r.counts[3]);
}

void reference(const cv::Mat& picture, const Window& w, Result& r) {
  cv::Mat hsv;
  cv::cvtColor(picture, hsv, cv::COLOR_BGR2HSV);
  cv::inRange(hsv, cv::Scalar(w.h_low, w.s_low, w.v_low), cv::Scalar(w.h_high, w.s_high, w.v_high),
              r.mask);
  const int width = picture.cols;
  const int ends[4] = {width / 4, width / 2, 3 * width / 4, width - 1};
  int from = 0, total = 0;
  for (int b = 0; b < 4; ++b) {
    r.counts[b] = cv::countNonZero(r.mask.colRange(from, ends[b] + 1));
    total += r.counts[b];
    from = ends[b] + 1;
  }
  r.rate = static_cast<double>(total) / (static_cast<double>(picture.rows) * width) * 100;
}

bool same(const Result& a, const Result& b) {
  return a.rate == b.rate && std::equal(a.counts, a.counts + 4, b.counts) &&
         cv::countNonZero(a.mask != b.mask) == 0;
}

const Window& window_of(size_t i) {
  return i % 2 ? kBlue : kRed;
}

void BM_ColThreshold(benchmark::State& state) {
  Result r;
  size_t i = 0;
  for (auto _ : state) {
    ours(pictures()[i % pictures().size()], window_of(i), r);
    benchmark::DoNotOptimize(r.rate);
    ++i;
  }
}
BENCHMARK(BM_ColThreshold);

void BM_Reference(benchmark::State& state) {
  Result r;
  size_t i = 0;
  for (auto _ : state) {
    reference(pictures()[i % pictures().size()], window_of(i), r);
    benchmark::DoNotOptimize(r.rate);
    ++i;
  }
}
BENCHMARK(BM_Reference);

// Both on the same picture, turn about, so that a busy machine slows both
// alike; checks the results match on every picture.
void BM_Interleaved(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  Result a, b;
  double t_ours = 0, t_ref = 0;
  size_t i = 0;
  for (auto _ : state) {
    const cv::Mat& p = pictures()[i % pictures().size()];
    const Window& w = window_of(i);
    auto t0 = clock::now();
    ours(p, w, a);
    auto t1 = clock::now();
    reference(p, w, b);
    auto t2 = clock::now();
    t_ours += std::chrono::duration<double>(t1 - t0).count();
    t_ref += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (!same(a, b)) {
      state.SkipWithError("col_threshold differs from the reference");
      break;
    }
    ++i;
  }
  if (t_ref > 0) state.counters["ours/ref"] = t_ours / t_ref;
}
BENCHMARK(BM_Interleaved)->UseManualTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
