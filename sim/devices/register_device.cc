/*
 * Keeps registers, pointer and write history under one mutex, held for the whole of each call, so
 * a test can set or inspect them while another thread runs a transfer. Writes and reads share the
 * pointer: a one-byte write stores nothing in the registers and just moves it, and the next read
 * starts there.
 */
#include "sim/devices/register_device.h"

#include <algorithm>
#include <cstddef>

namespace sim {

void RegisterDevice::set_register(uint8_t reg, uint8_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  regs_[reg] = value;
}

uint8_t RegisterDevice::get_register(uint8_t reg) const {
  std::lock_guard<std::mutex> lock(mu_);
  return regs_[reg];
}

uint8_t RegisterDevice::pointer() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pointer_;
}

void RegisterDevice::set_accept_limit(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  accept_limit_ = n;
}

std::vector<std::vector<uint8_t>> RegisterDevice::writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

size_t RegisterDevice::on_write(const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t taken = data.size();
  if (accept_limit_ >= 0) taken = std::min(taken, static_cast<size_t>(accept_limit_));
  writes_.emplace_back(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
  if (taken > 0) pointer_ = data[0];
  // The uint8_t pointer wraps by itself: writing {0xFF, 1, 2} puts 1 in 0xFF and 2 in 0x00,
  // leaving the pointer at 1.
  for (size_t i = 1; i < taken; ++i) regs_[pointer_++] = data[i];
  return taken;
}

std::vector<uint8_t> RegisterDevice::on_read(size_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < length; ++i) out.push_back(regs_[pointer_++]);
  return out;
}

}  // namespace sim
