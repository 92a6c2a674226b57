// The emulated compass chip on the I2C board's bus.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/devices/i2c_bus_device.h"

namespace sim {

// The compass: 'A' (0x41) latches the heading for the next 2-byte read (high
// byte first, tenths of a degree), 'C' (0x43) enters calibration, 'E' (0x45)
// leaves it. Any other command byte is not taken (the write stops there), and
// a read that no 'A' came before is not acknowledged. The heading can be set
// from any thread (a test or the world).
class CompassDevice : public I2cBusDevice {
 public:
  // Tenths of a degree; values above 3599 are sent as they are (no heading).
  void set_heading_tenths(int tenths);
  // Degrees, brought into [0, 360) and rounded to a tenth.
  void set_heading_degrees(double degrees);
  int heading_tenths() const;

  bool calibrating() const;
  int calibrations_started() const;
  int calibrations_ended() const;
  int measurements() const;
  // Each measurement's reading (tenths, as it is then sent) and its time
  // (now_us()), in order.
  struct Reading {
    int64_t t_us;
    int tenths;
  };
  std::vector<Reading> readings() const;
  // Every command byte received, in order.
  std::vector<uint8_t> commands() const;

  size_t on_write(const std::vector<uint8_t>& data) override;
  std::vector<uint8_t> on_read(size_t length) override;
  bool acknowledges(bool read) override;

 private:
  std::atomic<int> heading_{0};
  mutable std::mutex mu_;
  uint16_t latched_ = 0;
  bool measured_ = false;  // an 'A' since the last read
  bool calibrating_ = false;
  int started_ = 0;
  int ended_ = 0;
  int measurements_ = 0;
  std::vector<Reading> readings_;
  std::vector<uint8_t> commands_;
};

}  // namespace sim
