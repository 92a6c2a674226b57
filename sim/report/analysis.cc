// The path cut into forward runs, back-offs and turns, and checked against
// the plan.
#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/report/format.h"
#include "sim/report/summary.h"

namespace sim {

namespace {

// Below these a piece of the path is standing still, not a run or a turn.
constexpr double kMovingMmPerS = 3;
constexpr double kTurningDegPerS = 2;
// Shorter pieces are wobble at the start or end of a motion.
constexpr double kLeastRunMm = 20;
constexpr double kLeastTurnDeg = 2;
// Two pieces of the same kind this close together are one motion.
constexpr double kJoinGapS = 0.3;
// A swing of the heading smaller than this between two forward pieces is
// the straight run correcting its heading (it may turn a wheel backwards for
// it), not a turn: the leg goes on. The patrol's smallest turn is 20 degrees.
constexpr double kLeastLegTurnDeg = 15;

// Adds a piece, joined to the last one when of the same kind and close.
void join(std::vector<PathSegment>& pieces, const PathSegment& s) {
  if (!pieces.empty() && pieces.back().kind == s.kind && s.t0 - pieces.back().t1 < kJoinGapS) {
    pieces.back().t1 = s.t1;
    pieces.back().amount += s.amount;
  } else {
    pieces.push_back(s);
  }
}

std::vector<PathSegment> cut_path(const std::vector<PathPoint>& path) {
  std::vector<PathSegment> raw;
  for (size_t i = 1; i < path.size(); ++i) {
    const PathPoint& a = path[i - 1];
    const PathPoint& b = path[i];
    double dt = b.t - a.t;
    if (dt <= 0) continue;
    Drive drive = drive_between({a.x, a.y, a.heading}, {b.x, b.y, b.heading});
    double turn = drive.turn, forward = drive.forward;
    PathSegment s;
    s.t0 = a.t;
    s.t1 = b.t;
    // Turning when the wheels went opposite ways: the turn moved each more
    // than the travel did.
    double arc = radians(std::fabs(turn)) * kHalfTrackMm;
    if (arc > std::fabs(forward) && std::fabs(turn) / dt > kTurningDegPerS) {
      s.kind = PathSegment::Kind::Turn;
      s.amount = turn;
    } else if (std::fabs(forward) / dt > kMovingMmPerS) {
      s.kind = forward > 0 ? PathSegment::Kind::Forward : PathSegment::Kind::Backward;
      s.amount = forward;
    } else {
      continue;
    }
    join(raw, s);
  }
  std::vector<PathSegment> out;
  for (const PathSegment& s : raw) {
    double least = s.kind == PathSegment::Kind::Turn ? kLeastTurnDeg : kLeastRunMm;
    if (std::fabs(s.amount) < least) continue;
    join(out, s);
  }
  std::vector<PathSegment> legs;
  for (size_t i = 0; i < out.size(); ++i) {
    const PathSegment& s = out[i];
    if (s.kind == PathSegment::Kind::Turn && std::fabs(s.amount) < kLeastLegTurnDeg &&
        !legs.empty() && legs.back().kind == PathSegment::Kind::Forward && i + 1 < out.size() &&
        out[i + 1].kind == PathSegment::Kind::Forward) {
      legs.back().t1 = out[i + 1].t1;
      legs.back().amount += out[i + 1].amount;
      ++i;
      continue;
    }
    legs.push_back(s);
  }
  return legs;
}

// The path's closest approach to each planned point, the approaches in the
// route's order: the assignment of samples with the least total distance.
std::vector<CornerCheck> check_corners(const std::vector<PathPoint>& path,
                                       const std::vector<Point>& plan) {
  std::vector<CornerCheck> out;
  if (path.empty() || plan.empty()) return out;
  const size_t n = plan.size(), m = path.size();
  auto dist = [&](size_t i, size_t j) {
    return std::hypot(path[j].x - plan[i].x, path[j].y - plan[i].y);
  };
  // cost[i][j]: best total for points 0..i with point i at sample j.
  std::vector<std::vector<double>> cost(n, std::vector<double>(m));
  std::vector<std::vector<size_t>> from(n, std::vector<size_t>(m, 0));
  for (size_t j = 0; j < m; ++j) cost[0][j] = dist(0, j);
  for (size_t i = 1; i < n; ++i) {
    double best = std::numeric_limits<double>::infinity();
    size_t arg = 0;
    for (size_t j = 0; j < m; ++j) {
      if (cost[i - 1][j] < best) {
        best = cost[i - 1][j];
        arg = j;
      }
      cost[i][j] = best + dist(i, j);
      from[i][j] = arg;
    }
  }
  size_t j = static_cast<size_t>(std::min_element(cost[n - 1].begin(), cost[n - 1].end()) -
                                 cost[n - 1].begin());
  std::vector<size_t> at(n);
  for (size_t i = n; i-- > 0;) {
    at[i] = j;
    if (i > 0) j = from[i][j];
  }
  for (size_t i = 0; i < n; ++i) out.push_back({plan[i], path[at[i]], dist(i, at[i])});
  return out;
}

bool photo_taken(const RunRecord& run, int number) {
  const std::string file = treasure_photo(number);
  for (const auto& e : run.events)
    if (e.kind == EventKind::Photo && e.file == file && e.ok) return true;
  return false;
}

Verdict judge(const RunRecord& run, const Scenario& scenario, const RunSummary& s) {
  Verdict v;
  for (size_t i = 0; i < s.corners.size(); ++i) {
    const CornerCheck& c = s.corners[i];
    if (c.distance <= scenario.plan_tolerance_mm) continue;
    v.reasons.push_back(
        fmt("point %.0f (%.0f, %.0f) ", static_cast<double>(i + 1), c.planned.x, c.planned.y) +
        (c.reached ? fmt("missed by %.0f mm", c.distance) : "not reached"));
  }
  if (run.path.empty() && !scenario.planned.empty()) v.reasons.push_back("no path");
  for (const auto& p : scenario.planned_photos)
    if (!photo_taken(run, p.number))
      v.reasons.push_back(fmt("photo %.0f missing", static_cast<double>(p.number)));
  if (scenario.plan_max_contacts) {
    size_t contacts = events_of(run, EventKind::Contact).size();
    if (contacts > static_cast<size_t>(*scenario.plan_max_contacts))
      v.reasons.push_back(
          fmt(contacts == 1 ? "%.0f contact" : "%.0f contacts", static_cast<double>(contacts)) +
          fmt(" (at most %.0f allowed)", *scenario.plan_max_contacts));
  }
  v.completed = v.reasons.empty();
  return v;
}

// A forward run this far off the planned leg's direction is not that leg.
constexpr double kLegAlongDeg = 30;

std::optional<LastLeg> last_leg(const std::vector<PathPoint>& path,
                                const std::vector<PathSegment>& segments,
                                const std::vector<Point>& plan) {
  if (plan.size() < 2) return std::nullopt;
  auto run = std::find_if(segments.rbegin(), segments.rend(), [](const PathSegment& seg) {
    return seg.kind != PathSegment::Kind::Turn;
  });
  if (run == segments.rend() || run->kind != PathSegment::Kind::Forward) return std::nullopt;
  const Point& a = plan[plan.size() - 2];
  const Point& b = plan.back();
  const PathPoint from = pose_at(path, run->t0);
  const PathPoint to = pose_at(path, run->t1);
  const double planned_deg = heading_towards(a, b);
  if (std::fabs(wrap180(heading_towards({from.x, from.y}, {to.x, to.y}) - planned_deg)) >
      kLegAlongDeg)
    return std::nullopt;
  return LastLeg{from, run->amount, std::hypot(b.x - a.x, b.y - a.y),
                 std::hypot(from.x - a.x, from.y - a.y)};
}

}  // namespace

RunSummary summarize(const RunRecord& run, const Scenario& scenario) {
  RunSummary s;
  s.segments = cut_path(run.path);
  for (const PathSegment& seg : s.segments) {
    switch (seg.kind) {
      case PathSegment::Kind::Forward:
        ++s.legs;
        break;
      case PathSegment::Kind::Backward:
        ++s.backoffs;
        break;
      case PathSegment::Kind::Turn:
        ++s.turns;
        break;
    }
    if (seg.kind != PathSegment::Kind::Turn) s.travelled_mm += std::fabs(seg.amount);
  }
  s.corners = check_corners(run.path, scenario.planned);
  for (size_t i = 0; i < s.corners.size(); ++i) {
    CornerCheck& c = s.corners[i];
    c.reached = c.distance <= kReachTolerances * scenario.plan_tolerance_mm;
    if (c.reached) s.worst_corner = std::max(s.worst_corner, c.distance);
    c.same_pass =
        i > 0 && c.reached && s.corners[i - 1].reached && c.nearest.t == s.corners[i - 1].nearest.t;
  }
  s.last_leg = last_leg(run.path, s.segments, scenario.planned);
  if (!run.path.empty()) {
    s.end = run.path.back();
    if (!scenario.planned.empty())
      s.end_distance =
          std::hypot(s.end->x - scenario.planned.back().x, s.end->y - scenario.planned.back().y);
    if (scenario.planned_end_heading)
      s.end_heading_error = wrap180(s.end->heading - *scenario.planned_end_heading);
  }
  if (!scenario.planned.empty() || !scenario.planned_photos.empty())
    s.verdict = judge(run, scenario, s);
  return s;
}

}  // namespace sim
