#include "sim/world/compass_model.h"

#include <algorithm>
#include <cmath>

#include "sim/devices/device_log.h"
#include "sim/world/noise.h"

namespace sim {

CompassModel::CompassModel(std::shared_ptr<CompassDevice> device, Settings settings)
    : device_(std::move(device)), settings_(settings) {}

double CompassModel::reading(double heading) const {
  double h = normalised(heading);
  double rel = h;
  if (settings_.kind == Kind::MappedBack) {
    if (h >= 280)
      rel = kTopRel;
    else if (h >= 180)
      rel = std::min((9 * h + 180) / 10, kTopRel);  // a reading rounded up to 270 would fold
  }
  // The device sends tenths: the zero is taken to a tenth too, so that the
  // top stays below 270 after rounding.
  double zero = std::round(settings_.reading_at_zero * 10) / 10;
  return normalised(std::round((zero + rel) * 10) / 10);
}

void CompassModel::update(const Pose& pose, bool with_noise, int64_t t_us) {
  double h = pose.heading;
  if (t_us < 0) t_us = now_us();
  if (with_noise && settings_.noise_deg > 0)
    h += settings_.noise_deg * normal_at(settings_.seed, 2, t_us / kNoiseStepUs);
  device_->set_heading_degrees(reading(h));
}

}  // namespace sim
