// A plain register device for the I2C board's bus, for the I2C library's
// tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/devices/i2c_bus_device.h"

namespace sim {

// A plain device of 256 byte registers: a write's first byte sets the
// register pointer and the following bytes are stored from there on; a read
// returns registers from the pointer on. The pointer wraps at 256.
class RegisterDevice : public I2cBusDevice {
 public:
  void set_register(uint8_t reg, uint8_t value);
  uint8_t get_register(uint8_t reg) const;
  uint8_t pointer() const;
  // Take at most `n` bytes of each write (-1: all), for partial writes.
  void set_accept_limit(int n);
  std::vector<std::vector<uint8_t>> writes() const;

  size_t on_write(const std::vector<uint8_t>& data) override;
  std::vector<uint8_t> on_read(size_t length) override;

 private:
  mutable std::mutex mu_;
  uint8_t regs_[256] = {};
  uint8_t pointer_ = 0;
  int accept_limit_ = -1;
  std::vector<std::vector<uint8_t>> writes_;
};

}  // namespace sim
