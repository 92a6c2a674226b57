// The run's clock and the records taken from the world, the sandbox and the
// runner's own notes once the run is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock/clock.h"
#include "sim/report/report.h"

namespace sim {

class ProcessorWait;
class Sandbox;
class SimRobot;

// The run's one clock: seconds since the program started. The world's and
// the devices' stamps (now_us()) and the stand-in commands' (wall-clock
// seconds) are read on it.
class RunClock {
 public:
  RunClock()
      : t0_us_(now_us()),
        epoch0_(
            Clock::get().simulated()
                ? Clock::get().epoch_s() + static_cast<double>(t0_us_) / 1e6
                : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                      .count()) {}
  double now() const { return at_us(now_us()); }
  int64_t now_us() const { return sim::now_us(); }
  double at_us(int64_t t_us) const { return (t_us - t0_us_) / 1e6; }
  double at_epoch(double seconds) const { return seconds - epoch0_; }

 private:
  int64_t t0_us_;
  double epoch0_;
};

// What the runner itself did, for the events (collect() adds the pose).
using Note = RunEvent;

// Processor seconds: this process's own, and its waited-for children's.
struct CpuMark {
  timeval user, system, child_user, child_system;
};
CpuMark cpu_now();
// What the run took between the two marks.
RunRecord::Cpu cpu_between(const CpuMark& from, const CpuMark& to);

// The records: the path, every event in time order, the world's lateness,
// the program's pace at its driven wheels (`waits`: robot-sim's own samples
// of the processor).
void collect(SimRobot& robot, const Sandbox& box, const RunClock& clock,
             const std::vector<Note>& notes, const ProcessorWait& waits, RunRecord& rec);

// The pictures the program took, from its working directory into `dir`: one
// copy of each name (its last), none of the ball finder's. A copy left in
// `dir` by an earlier run of a picture this run did not make goes. A copy
// that cannot be made is said on standard error: the records still follow.
void keep_photos(SimRobot& robot, const Sandbox& box, const std::string& dir);

}  // namespace sim
