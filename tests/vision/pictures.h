// Test pictures: camera-sized scenes with balls or blocks of the target
// colours on white, written as real JPEG files, and their measurement.
//
// White is chosen as the ground because JPEG's halved colour resolution
// bleeds a little of a ball's colour into its neighbours: next to white that
// stays far too pale to match, so blocks on even columns and rows keep
// their exact pixel counts.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vision/col_threshold.h"

namespace pictures {

// Well inside the windows: red H 7, blue H 101, both S 255.
inline const cv::Scalar kRed(0, 50, 220);
inline const cv::Scalar kBlue(220, 140, 0);
inline const cv::Scalar kWhite(255, 255, 255);

struct Window {
  int h_low, h_high, s_low, s_high, v_low, v_high;
};
inline constexpr Window kRedWindow{3, 11, 70, 255, 20, 255};
inline constexpr Window kBlueWindow{87, 115, 70, 255, 20, 255};

struct Block {
  cv::Rect area;
  cv::Scalar colour;
};

inline cv::Mat scene(const std::vector<Block>& blocks, int width = 320, int height = 240) {
  cv::Mat m(height, width, CV_8UC3, kWhite);
  for (const auto& b : blocks) m(b.area).setTo(b.colour);
  return m;
}

inline cv::Mat ball(cv::Point centre, int radius, const cv::Scalar& colour) {
  cv::Mat m(240, 320, CV_8UC3, kWhite);
  cv::circle(m, centre, radius, colour, cv::FILLED, cv::LINE_8);
  return m;
}

// Writes the picture as a JPEG of the best quality; returns the path.
inline std::string write_jpeg(const std::string& path, const cv::Mat& m) {
  if (!cv::imwrite(path, m, {cv::IMWRITE_JPEG_QUALITY, 100}))
    throw std::runtime_error("cannot write " + path);
  return path;
}

// The picture as a program sees it after the JPEG round trip.
inline cv::Mat through_jpeg(const cv::Mat& m) {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", m, bytes, {cv::IMWRITE_JPEG_QUALITY, 100});
  return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// What the stand-in upload records for a file with the content of `path`:
// "sent CKSUM SIZE", the checksum and size that cksum gives for it.
inline std::string sent(const std::string& path) {
  if (path.find('\'') != std::string::npos) throw std::runtime_error("quote in " + path);
  FILE* p = popen(("cksum < '" + path + "'").c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run cksum");
  char line[64] = "";
  char* got = fgets(line, sizeof line, p);
  pclose(p);
  std::string s = got == nullptr ? "" : line;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return "sent " + s;
}

struct Measure {
  double rate = 0;
  int lsl = 0, lsr = 0, rsl = 0, rsr = 0;
  bool operator==(const Measure&) const = default;
};

inline Measure measure(const cv::Mat& picture, const Window& w) {
  Measure r;
  cv::Mat mask;
  col_threshold(picture, mask, w.h_low, w.h_high, w.s_low, w.s_high, w.v_low, w.v_high, "HSV",
                &r.rate, &r.lsl, &r.lsr, &r.rsl, &r.rsr);
  return r;
}

// A fresh folder for one test's files.
inline std::string temp_dir() {
  std::string tmpl = "/tmp/vision_test.XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  return tmpl;
}

}  // namespace pictures
