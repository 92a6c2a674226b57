// Seeded noise tied to time, not to how often it is asked for: the draw for
// an instant depends only on the seed and the step of time it falls in, so
// a model asked more or less often (a pose queried between two steps of the
// world) draws the same noise.
#pragma once

#include <cmath>
#include <cstdint>

namespace sim {

inline uint64_t mix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A standard normal draw for (seed, stream, step), Box-Muller on two
// uniforms from the mixed index.
inline double normal_at(uint64_t seed, uint64_t stream, int64_t step) {
  uint64_t a = mix64(seed ^ mix64(stream ^ mix64(static_cast<uint64_t>(step))));
  uint64_t b = mix64(a);
  double u1 = (static_cast<double>(a >> 11) + 1.0) / 9007199254740993.0;  // (0, 1]
  double u2 = static_cast<double>(b >> 11) / 9007199254740992.0;          // [0, 1)
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace sim
