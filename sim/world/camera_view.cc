#include "sim/world/camera_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sim {

namespace {

constexpr double kWallHeightMm = 300;
constexpr double kSightMm = 20000;  // nothing beyond this is drawn

// Colours (BGR) of the scene; none falls in a target window: the floor,
// walls and backdrop have almost no saturation.
const cv::Vec3b kBackdrop{205, 205, 200};
const cv::Vec3b kWall{185, 195, 200};
const cv::Vec3b kFloor{120, 125, 125};
// The balls: hue 14 degrees (OpenCV 7) and 201 degrees (OpenCV 100), well
// inside the red and the blue window, saturation about 200.
const cv::Vec3b kRedBall{40, 80, 210};
const cv::Vec3b kBlueBall{210, 150, 40};

cv::Vec3b shaded(cv::Vec3b c, double k) {
  return {static_cast<uint8_t>(c[0] * k), static_cast<uint8_t>(c[1] * k),
          static_cast<uint8_t>(c[2] * k)};
}

}  // namespace

cv::Mat render_view(const Course& course, const Pose& pose, const CameraSettings& settings,
                    int width, int height, int* ball_pixels) {
  cv::Mat image(height, width, CV_8UC3);
  double cx = width / 2.0, cy = height / 2.0;
  double f = cx / std::tan(radians(settings.fov_deg) / 2);
  Point at = to_course(pose, {settings.ahead_mm, 0});
  const Pose eye{at.x, at.y, pose.heading};

  // The walls, column by column; depth is along the view axis.
  std::vector<double> depth(width, kSightMm);
  for (int u = 0; u < width; ++u) {
    double off = std::atan((u + 0.5 - cx) / f);
    auto hit =
        course.cast(eye.x, eye.y, pose.heading + degrees(off), kSightMm, false);
    double z = hit.distance * std::cos(off);
    int top = static_cast<int>(cy), bottom = static_cast<int>(cy);
    if (hit.what == Course::Hit::What::Wall) {
      depth[u] = z;
      top = static_cast<int>(std::floor(cy - f * (kWallHeightMm - settings.height_mm) / z));
      bottom = static_cast<int>(std::ceil(cy + f * settings.height_mm / z));
    }
    double shade = std::clamp(1.0 - z / 8000, 0.55, 1.0);
    for (int v = 0; v < height; ++v) {
      image.at<cv::Vec3b>(v, u) = v < top ? kBackdrop : v < bottom ? shaded(kWall, shade) : kFloor;
    }
  }

  int drawn = 0;
  if (const auto& ball = course.ball()) {
    BodyPoint seen = to_body(eye, ball->x, ball->y);
    double z = seen.ahead, x = seen.right;
    if (z > ball->radius) {
      double uc = cx + f * x / z;
      double vc = cy + f * (settings.height_mm - ball->radius) / z;
      double r = f * ball->radius / z;
      cv::Vec3b colour = ball->colour == 'b' ? kBlueBall : kRedBall;
      int u0 = std::max(0, static_cast<int>(std::floor(uc - r)));
      int u1 = std::min(width - 1, static_cast<int>(std::ceil(uc + r)));
      int v0 = std::max(0, static_cast<int>(std::floor(vc - r)));
      int v1 = std::min(height - 1, static_cast<int>(std::ceil(vc + r)));
      for (int u = u0; u <= u1; ++u) {
        if (depth[u] < z - ball->radius) continue;  // a wall in front of it
        for (int v = v0; v <= v1; ++v) {
          double du = u + 0.5 - uc, dv = v + 0.5 - vc;
          if (du * du + dv * dv > r * r) continue;
          // A little shading towards the rim keeps hue and saturation.
          double k = 1.0 - 0.2 * (du * du + dv * dv) / (r * r);
          image.at<cv::Vec3b>(v, u) = shaded(colour, k);
          ++drawn;
        }
      }
    }
  }
  if (ball_pixels) *ball_pixels = drawn;
  return image;
}

}  // namespace sim
