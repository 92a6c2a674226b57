// Delays counted cheaply while a run goes on (how late the world's updates
// come, how long a controller takes to reply): a running count, sum and
// maximum, and a histogram of 100 us buckets up to 100 ms for the 99th
// percentile.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace sim {

struct Delays {
  int64_t count = 0;
  double mean_us = 0;
  int64_t max_us = 0;
  int64_t p99_us = 0;     // 99th percentile, to the bucket's upper edge
  int64_t over_10ms = 0;  // delays of more than 10 ms
};

class DelayHistogram {
 public:
  static constexpr int64_t kBucketUs = 100;
  static constexpr int kBuckets = 1000;  // the last one holds everything longer

  void add(int64_t us) {
    us = std::max<int64_t>(us, 0);
    ++count_;
    sum_us_ += static_cast<double>(us);
    max_us_ = std::max(max_us_, us);
    ++hist_[static_cast<size_t>(std::min<int64_t>(us / kBucketUs, kBuckets))];
  }

  DelayHistogram& operator+=(const DelayHistogram& o) {
    count_ += o.count_;
    sum_us_ += o.sum_us_;
    max_us_ = std::max(max_us_, o.max_us_);
    for (size_t b = 0; b < hist_.size(); ++b) hist_[b] += o.hist_[b];
    return *this;
  }

  Delays summary() const {
    Delays d;
    d.count = count_;
    d.max_us = max_us_;
    if (count_ == 0) return d;
    d.mean_us = sum_us_ / static_cast<double>(count_);
    int64_t seen = 0;
    for (size_t b = 0; b < hist_.size(); ++b) {
      seen += hist_[b];
      if (seen * 100 >= count_ * 99) {
        d.p99_us = std::min<int64_t>(static_cast<int64_t>(b + 1) * kBucketUs, max_us_);
        break;
      }
    }
    for (size_t b = 10'000 / kBucketUs; b < hist_.size(); ++b) d.over_10ms += hist_[b];
    return d;
  }

 private:
  int64_t count_ = 0;
  double sum_us_ = 0;
  int64_t max_us_ = 0;
  std::array<int64_t, kBuckets + 1> hist_{};
};

}  // namespace sim
