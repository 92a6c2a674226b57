// The camera's sensor model: the picture the robot's camera takes at a pose
// on the course.
//
// The view: a pinhole camera `ahead_mm` ahead of the reference point,
// `height_mm` above the floor, looking level along the heading with a
// horizontal field of view of `fov_deg`. Each column casts one ray to the
// walls: grey floor below the horizon, pale walls (shaded by distance) above
// it, a light backdrop beyond. The ball is a disc of its colour, its size
// falling with distance, drawn only in the columns where it is nearer than
// the wall. None of the scene's other colours falls in a target window.
#pragma once

#include <opencv2/core.hpp>

#include "sim/world/course.h"

namespace sim {

struct CameraSettings {
  double fov_deg = 60;
  double height_mm = 200;
  double ahead_mm = 100;
  int jpeg_quality = 90;
};

// Renders the view from the robot at `pose` (BGR, width x height); counts
// the ball's pixels into *ball_pixels when given.
cv::Mat render_view(const Course& course, const Pose& pose, const CameraSettings& settings,
                    int width = 320, int height = 240, int* ball_pixels = nullptr);

}  // namespace sim
