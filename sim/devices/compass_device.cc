/*
 * Answers the bus from a latched copy of the heading, so a heading set after a measure command
 * shows only in the next measurement. The setters touch just the atomic heading_ and take no lock;
 * the rest of the state is guarded by mu_. A read uses up the measurement, and acknowledges() then
 * refuses reads until another measure command.
 */
#include "sim/devices/compass_device.h"

#include <cmath>

#include "sim/clock/clock.h"

namespace sim {

namespace {

constexpr uint8_t kMeasure = 0x41;
constexpr uint8_t kCalibrate = 0x43;
constexpr uint8_t kEndCalibration = 0x45;

}  // namespace

void CompassDevice::set_heading_tenths(int tenths) { heading_ = tenths; }

void CompassDevice::set_heading_degrees(double degrees) {
  // Into [0, 360): the chip reads a full turn as 0.
  degrees = std::fmod(degrees, 360.0);
  // fmod keeps the sign: -90 stays -90 and becomes 270 here.
  if (degrees < 0) degrees += 360.0;
  int tenths = static_cast<int>(std::lround(degrees * 10.0));
  // Rounding can reach a full turn again: 359.97 gives 3600, stored as 0.
  heading_ = tenths >= 3600 ? tenths - 3600 : tenths;
}

int CompassDevice::heading_tenths() const { return heading_; }

bool CompassDevice::calibrating() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calibrating_;
}

int CompassDevice::calibrations_started() const {
  std::lock_guard<std::mutex> lock(mu_);
  return started_;
}

int CompassDevice::calibrations_ended() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

int CompassDevice::measurements() const {
  std::lock_guard<std::mutex> lock(mu_);
  return measurements_;
}

std::vector<CompassDevice::Reading> CompassDevice::readings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return readings_;
}

std::vector<uint8_t> CompassDevice::commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

size_t CompassDevice::on_write(const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t taken = 0;
  for (uint8_t command : data) {
    // Recorded before it is checked, so commands() also shows the refused byte. Writing 41 00 43
    // records two bytes, returns 1 and starts no calibration.
    commands_.push_back(command);
    if (command == kMeasure) {
      // Loaded once, so the reply and the entry in readings_ agree even if another thread sets the
      // heading meanwhile.
      latched_ = static_cast<uint16_t>(heading_.load());
      measured_ = true;
      ++measurements_;
      readings_.push_back({now_us(), latched_});
    } else if (command == kCalibrate) {
      calibrating_ = true;
      ++started_;
    } else if (command == kEndCalibration) {
      calibrating_ = false;
      ++ended_;
    } else {
      break;  // not a command: not acknowledged, and nothing after it
    }
    ++taken;
  }
  return taken;
}

bool CompassDevice::acknowledges(bool read) {
  std::lock_guard<std::mutex> lock(mu_);
  return !read || measured_;
}

std::vector<uint8_t> CompassDevice::on_read(size_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  measured_ = false;
  std::vector<uint8_t> out(length, 0);
  // 2700 tenths is 0x0A8C, sent as 0A 8C; bytes past the second stay 0.
  if (length > 0) out[0] = static_cast<uint8_t>(latched_ >> 8);
  if (length > 1) out[1] = static_cast<uint8_t>(latched_ & 0xFF);
  return out;
}

}  // namespace sim
