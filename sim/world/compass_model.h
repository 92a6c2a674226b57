// The compass on the I2C bus, as the heading service sees it.
//
// The service publishes `angle` = map(rel), rel being the reading less the
// reference taken at the end of calibration (mod 360), and map keeping rel
// below 180, stretching 180..270 onto 180..280 and folding 270..360 back
// down to 0. A compass that reads the true heading therefore publishes 0 to
// 270 and back down for headings 270 to 360: turns to 0 from the left never
// end and legs at 0 or 270 veer off.
//
// Kind::MappedBack (the default) reads what the mapping turns back into the
// true heading h (course degrees, clockwise from +y):
//   h < 180          rel = h
//   180 <= h < 280   rel = (9h + 180) / 10      (maps back to h)
//   280 <= h < 360   rel = 269.9                (maps to 279.89, the top)
// so the behaviours' headings 0, 90, 180 and 270 point along the course
// axes, and a heading left of 0 (280..360) reads as the top of the range:
// the controllers see a target of 0 as 80 degrees to the right of it and
// turn right, back through 0. No reading can do better there: the mapping
// has no value between 280 and 360. So a turn from 270 to 0 runs on at a
// constant error up to the seam (its integral grows) and may swing tens of
// degrees past 0 before it settles; a leg at 0 is kicked right each time it
// slips left of 0, and its heading saw-tooths a few degrees right of 0.
// Kind::True reads the true heading: a turn from 270 to 0 swings about 307
// and a leg at 0 veers off to the left.
//
// The zero: the reading is reading_at_zero + rel. The heading service takes
// its reference when calibration ends, so the axes line up when the robot
// faces course heading 0 at that moment (SimRobot keeps it so until the
// reference is taken, and leaves the noise out until then: a draw left of 0
// would read as the top of the range, and a reference taken on it would put
// every later heading 90 degrees off). Noise is added to the heading before
// it is turned into a reading; the reading is sent in tenths of a degree.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>

#include "sim/devices/compass_device.h"
#include "sim/world/geometry.h"

namespace sim {

class CompassModel {
 public:
  enum class Kind { MappedBack, True };
  struct Settings {
    Kind kind = Kind::MappedBack;
    double reading_at_zero = 0;  // degrees the compass reads facing course heading 0
    double noise_deg = 0;        // standard deviation of the heading noise
    uint64_t seed = 1;
  };
  static constexpr double kTopRel = 269.9;

  CompassModel(std::shared_ptr<CompassDevice> device, Settings settings);
  explicit CompassModel(std::shared_ptr<CompassDevice> device)
      : CompassModel(std::move(device), Settings{}) {}

  // The reading (degrees, [0, 360), to a tenth) for a true heading, noise
  // left out.
  double reading(double heading) const;
  // Sets the device's heading from the pose at `t_us` (now_us(); -1: now),
  // with noise unless told not to. The noise is drawn afresh for each
  // kNoiseStepUs of time, the same however often it is asked for.
  void update(const Pose& pose, bool with_noise = true, int64_t t_us = -1);
  static constexpr int64_t kNoiseStepUs = 2000;

 private:
  std::shared_ptr<CompassDevice> device_;
  Settings settings_;
};

}  // namespace sim
