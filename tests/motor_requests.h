// Motor controller requests and replies as the tests write them down.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace motor_requests {

using Bytes = std::vector<uint8_t>;
using Wire = std::vector<std::pair<char, Bytes>>;  // 'L' or 'R', request

inline Bytes control(int speed) {
  return {0x01, static_cast<uint8_t>(speed), 50, 3};
}
inline const Bytes kClear{0x00}, kStatus{0x02}, kStart{0x04}, kStop{0x08};

// A status reply standing at `count`.
inline Bytes status_reply(int32_t count) {
  auto c = static_cast<uint32_t>(count);
  return {0x82,
          0,
          0,
          0,
          static_cast<uint8_t>(c),
          static_cast<uint8_t>(c >> 8),
          static_cast<uint8_t>(c >> 16),
          static_cast<uint8_t>(c >> 24)};
}

}  // namespace motor_requests
