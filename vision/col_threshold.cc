/*
 * Converts a picture, tests each pixel against three channel ranges, and fills the mask and the
 * band counts in the same pass. A column-to-band table is built first; with 128-bit SIMD, rows go
 * in chunks of 16 columns using per-chunk lane masks derived from that table, and a scalar loop
 * takes the columns left over. Both paths must apply the same inclusive test, and the rate comes
 * from the sum of the bands.
 */
#include "vision/col_threshold.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int kBands = 4;

// One byte-wide window on a channel; empty when nothing 0-255 can match.
struct Range {
  int lo, hi;
  // Clamping keeps the bounds of a non-empty range within a byte, which the SIMD casts rely on. A
  // low of 300 stays 300 against a high of 255, so the range is empty.
  Range(int low, int high) : lo(std::max(low, 0)), hi(std::min(high, 255)) {}
  bool empty() const { return lo > hi; }
  bool holds(uint8_t c) const { return c >= lo && c <= hi; }
};

#if CV_SIMD128
constexpr int kLanes = 16;

// The part of a 16-column chunk that falls into one band: the lanes' bits.
struct ChunkPart {
  int band;
  unsigned lanes;
};
#endif

}  // namespace

void col_threshold(const cv::Mat& picture, cv::Mat& mask, int h_low, int h_high, int s_low,
                   int s_high, int v_low, int v_high, const char* space, double* rate, int* lsl,
                   int* lsr, int* rsl, int* rsr) {
  if (picture.empty() || picture.type() != CV_8UC3) {
    std::fprintf(stderr, "col_threshold: not an 8-bit BGR picture\n");
    mask.release();
    *rate = 0;
    return;
  }
  cv::Mat converted;
  bool hsv = space != nullptr && std::strcmp(space, "HSV") == 0;
  cv::cvtColor(picture, converted, hsv ? cv::COLOR_BGR2HSV : cv::COLOR_BGR2RGB);
  mask.create(picture.rows, picture.cols, CV_8UC1);

  const int width = picture.cols;
  const int height = picture.rows;
  // Last column of each band; a boundary column belongs to the band on its left.
  const int band_end[kBands] = {width / 4, width / 2, 3 * width / 4, width - 1};
  int64_t counts[kBands] = {0, 0, 0, 0};

  const Range h(h_low, h_high), s(s_low, s_high), v(v_low, v_high);
  // Must come before the casts below: a low of 300 would wrap to 44 and match pixels.
  if (h.empty() || s.empty() || v.empty()) {
    mask.setTo(0);
  } else {
    // Bands of the columns, worked out once for all rows.
    std::vector<uint8_t> band(width);
    // Width 320 gives band ends 80, 160, 240 and 319, so the first band has 81 columns and the
    // last 79. In very narrow pictures some ends coincide, and the inner loop skips those bands.
    for (int x = 0, b = 0; x < width; ++x) {
      while (x > band_end[b]) ++b;
      band[x] = static_cast<uint8_t>(b);
    }
    int x_vector_end = 0;
#if CV_SIMD128
    x_vector_end = width - width % kLanes;
    std::vector<std::vector<ChunkPart>> parts(x_vector_end / kLanes);
    for (int x0 = 0; x0 < x_vector_end; x0 += kLanes) {
      auto& p = parts[x0 / kLanes];
      for (int lane = 0; lane < kLanes; ++lane) {
        int b = band[x0 + lane];
        // A new part starts where the band changes. At width 320 the chunk from column 80 splits
        // into lane mask 0x0001 for band 0 and 0xFFFE for band 1.
        if (p.empty() || p.back().band != b) p.push_back(ChunkPart{b, 0});
        p.back().lanes |= 1u << lane;
      }
    }
    const cv::v_uint8x16 h_lo = cv::v_setall_u8(static_cast<uint8_t>(h.lo));
    const cv::v_uint8x16 h_hi = cv::v_setall_u8(static_cast<uint8_t>(h.hi));
    const cv::v_uint8x16 s_lo = cv::v_setall_u8(static_cast<uint8_t>(s.lo));
    const cv::v_uint8x16 s_hi = cv::v_setall_u8(static_cast<uint8_t>(s.hi));
    const cv::v_uint8x16 v_lo = cv::v_setall_u8(static_cast<uint8_t>(v.lo));
    const cv::v_uint8x16 v_hi = cv::v_setall_u8(static_cast<uint8_t>(v.hi));
#endif
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = converted.ptr<uint8_t>(y);
      uint8_t* out = mask.ptr<uint8_t>(y);
#if CV_SIMD128
      for (int x0 = 0; x0 < x_vector_end; x0 += kLanes) {
        cv::v_uint8x16 c0, c1, c2;
        cv::v_load_deinterleave(src + 3 * x0, c0, c1, c2);
        cv::v_uint8x16 in =
            (c0 >= h_lo) & (c0 <= h_hi) & (c1 >= s_lo) & (c1 <= s_hi) & (c2 >= v_lo) & (c2 <= v_hi);
        cv::v_store(out + x0, in);
        // Matching lanes are 255 and the others 0, so the sign bits give one bit per column, lane
        // 0 lowest.
        unsigned bits = static_cast<unsigned>(cv::v_signmask(in));
        if (bits == 0) continue;
        for (const ChunkPart& part : parts[x0 / kLanes])
          counts[part.band] += __builtin_popcount(bits & part.lanes);
      }
#endif
      // Without SIMD x_vector_end is 0 and this loop does the whole row; with it, width 330 leaves
      // columns 320 to 329.
      for (int x = x_vector_end; x < width; ++x) {
        const uint8_t* c = src + 3 * x;
        bool inside = h.holds(c[0]) && s.holds(c[1]) && v.holds(c[2]);
        out[x] = inside ? 255 : 0;
        counts[band[x]] += inside;
      }
    }
  }

  int64_t count = counts[0] + counts[1] + counts[2] + counts[3];
  *rate = static_cast<double>(count) / (static_cast<double>(height) * width) * 100;
  *lsl += static_cast<int>(counts[0]);
  *lsr += static_cast<int>(counts[1]);
  *rsl += static_cast<int>(counts[2]);
  *rsr += static_cast<int>(counts[3]);
}
