// How steadily the program drove the wheels, and whether a busy machine
// explains its long pauses (RunRecord::Pace).
#pragma once

#include <vector>

#include "sim/report/report.h"

namespace sim {

// How long this machine kept work waiting for a processor: the kernel's
// pressure count (/proc/pressure/cpu, the time in which at least one task
// was ready to run and waited), sampled over a run.
class ProcessorWait {
 public:
  // Takes a sample at `t` (run seconds, increasing). False when the kernel
  // keeps no such count.
  bool sample(double t);
  // A sample of the count, in seconds, taken elsewhere.
  void add(double t, double waited_s);
  bool known() const { return !samples_.empty(); }
  // Seconds of waiting from the last sample at or before `from` to the first
  // at or after `to` (a little more than the span: the samples' spacing).
  double waited(double from, double to) const;

 private:
  std::vector<std::pair<double, double>> samples_;  // t, the count
};

// A pause between two requests to a driven wheel, in run seconds.
struct Pause {
  double from, to;
};

// The run's pace from its wheels' pauses: the longest, and the longest over
// kHeldOffMs that the machine explains: for at least half of it work waited
// for a processor, or the world's own updates stood still (the whole machine
// stopped: a gap in its path's samples). Where the kernel keeps no count,
// every such pause counts.
RunRecord::Pace pace_of(const std::vector<Pause>& pauses, const ProcessorWait& waits,
                        const std::vector<PathPoint>& path);

}  // namespace sim
