// What a run's records add up to: the path cut into runs and turns, the
// route against the plan and its verdict; told as text (summary.txt) and
// as JSON (summary.json).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/report/record.h"
#include "sim/scenario/scenario.h"

namespace sim {

// A planned point's approach within this many of the plan's tolerances
// counts as passing near it, near enough or not; beyond it the robot never
// came.
constexpr double kReachTolerances = 2;

// The route's planned positions against the path: the path's closest
// approach to each, in the route's order.
struct CornerCheck {
  Point planned;
  PathPoint nearest;
  double distance = 0;
  // Within reach (twice the plan's tolerance): the approach is a pass, near
  // or far; beyond it the robot never came to the point.
  bool reached = false;
  // The approach is the previous point's too: one moment of the path passed
  // both (the path came no nearer to this one in the route's order).
  bool same_pass = false;
};

// The path's last forward run against the plan's last leg, when it runs
// along that leg and no run follows it: where it began against where the
// plan begins the leg, and how far it ran.
struct LastLeg {
  PathPoint from;
  double length = 0;          // mm
  double planned_length = 0;  // mm
  double start_off = 0;       // mm from the planned start
};

// Whether the run drove the planned route: every planned point passed
// within the plan's tolerance, every planned photo taken, and no more
// contacts than the plan allows (when it says). `reasons` say what failed,
// e.g. "point 4 (1150, 4250) missed by 612 mm", "photo 3 missing".
struct Verdict {
  bool completed = false;
  std::vector<std::string> reasons;
};

struct PathSegment {
  enum class Kind { Forward, Backward, Turn };
  Kind kind;
  double t0 = 0, t1 = 0;
  double amount = 0;  // mm travelled, or degrees turned (clockwise positive)
};

struct RunSummary {
  std::vector<PathSegment> segments;  // the true path cut into runs and turns
  int legs = 0;                       // forward runs
  int backoffs = 0;
  int turns = 0;
  double travelled_mm = 0;
  std::vector<CornerCheck> corners;
  std::optional<PathPoint> end;
  double end_distance = -1;      // to the last planned point (-1: no plan)
  double end_heading_error = 0;  // degrees, signed, to the planned end heading
  double worst_corner = -1;      // mm, over the corners reached (-1: none)
  std::optional<LastLeg> last_leg;
  std::optional<Verdict> verdict;  // none without a plan
};

// Cuts the path into forward runs, back-offs and turns, and checks it
// against the plan.
RunSummary summarize(const RunRecord& run, const Scenario& scenario);

std::string summary_text(const RunRecord& run, const Scenario& scenario, const RunSummary& s);
// The same as one JSON object (summary.json; its fields are described in
// the README's section on robot-sim's records).
std::string summary_json(const RunRecord& run, const Scenario& scenario, const RunSummary& s);

}  // namespace sim
