// What sits on the emulated I2C bus behind the board (i2c_board.h): a device
// that takes writes, answers reads and acknowledges its address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// A device on the emulated bus; called on the board's serving thread.
class I2cBusDevice {
 public:
  virtual ~I2cBusDevice() = default;
  // The data of a write transfer; returns how many bytes the device took.
  virtual size_t on_write(const std::vector<uint8_t>& data) = 0;
  // The data of a read transfer of `length` bytes.
  virtual std::vector<uint8_t> on_read(size_t length) = 0;
  // Whether the device acknowledges its address for a read or a write.
  virtual bool acknowledges(bool read) {
    (void)read;
    return true;
  }
};

}  // namespace sim
