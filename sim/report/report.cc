/*
 * Works out what a run amounted to and writes it down. summarize cuts the true path into forward
 * runs, back-offs and turns, matches it against the planned points and has judge give a verdict
 * when the scenario plans points or photos. summary_text and summary_json render that one
 * RunSummary together with the raw record, and write_report runs these steps in order and saves
 * the results beside the CSV files and the drawing. The path and the output marks must be in time
 * order, since the cutting and the searches depend on it.
 */
#include "sim/report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "sim/report/json.h"

namespace fs = std::filesystem;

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
  // The gap runs from the end of the last piece to the start of this one. Amounts are signed, so
  // turns to opposite sides that are joined net out: 10 and -4 degrees become one turn of 6.
  if (!pieces.empty() && pieces.back().kind == s.kind && s.t0 - pieces.back().t1 < kJoinGapS) {
    pieces.back().t1 = s.t1;
    pieces.back().amount += s.amount;
  } else {
    pieces.push_back(s);
  }
}

// Works in three passes: classify the step between neighbouring samples and join like steps, drop
// joined pieces too small to count, then merge forward runs that a slight turn interrupts. The
// least run and turn are meant for whole motions, so steps have to be joined before they are
// measured against them.
std::vector<PathSegment> cut_path(const std::vector<PathPoint>& path) {
  std::vector<PathSegment> raw;
  for (size_t i = 1; i < path.size(); ++i) {
    const PathPoint& a = path[i - 1];
    const PathPoint& b = path[i];
    double dt = b.t - a.t;
    // Two samples with the same time would divide by zero in the speeds below.
    if (dt <= 0) continue;
    Drive drive = drive_between({a.x, a.y, a.heading}, {b.x, b.y, b.heading});
    double turn = drive.turn, forward = drive.forward;
    PathSegment s;
    s.t0 = a.t;
    s.t1 = b.t;
    // Turning when the wheels went opposite ways: the turn moved each more
    // than the travel did.
    double arc = radians(std::fabs(turn)) * kHalfTrackMm;
    // A step has to pass both tests to be a turn. One of 0.1 degrees in 0.02 s turns at 5 degrees
    // per second, which is fast enough; but if its arc is no longer than the travel, it is a curve
    // and is tested as driving instead.
    if (arc > std::fabs(forward) && std::fabs(turn) / dt > kTurningDegPerS) {
      s.kind = PathSegment::Kind::Turn;
      s.amount = turn;
    } else if (std::fabs(forward) / dt > kMovingMmPerS) {
      s.kind = forward > 0 ? PathSegment::Kind::Forward : PathSegment::Kind::Backward;
      s.amount = forward;
    } else {
      // A standstill adds no piece. It parts two motions of one kind once it lasts kJoinGapS or
      // longer; a shorter one is bridged by join.
      continue;
    }
    join(raw, s);
  }
  std::vector<PathSegment> out;
  for (const PathSegment& s : raw) {
    double least = s.kind == PathSegment::Kind::Turn ? kLeastTurnDeg : kLeastRunMm;
    if (std::fabs(s.amount) < least) continue;
    // Joined again, because a dropped wobble may have parted two pieces of one kind: 500 mm ending
    // at 4.0 s and 300 mm from 4.1 s, with a 1 degree turn between, become one run of 800 mm.
    join(out, s);
  }
  std::vector<PathSegment> legs;
  for (size_t i = 0; i < out.size(); ++i) {
    const PathSegment& s = out[i];
    // A forward run is needed on both sides, so a small turn at the path's start or end, or next
    // to a back-off, stays a turn.
    if (s.kind == PathSegment::Kind::Turn && std::fabs(s.amount) < kLeastLegTurnDeg &&
        !legs.empty() && legs.back().kind == PathSegment::Kind::Forward && i + 1 < out.size() &&
        out[i + 1].kind == PathSegment::Kind::Forward) {
      // The leg takes in the following run but not the degrees of the turn: 600 mm, 8 degrees and
      // 400 mm give one leg of 1000 mm. The extra ++i skips the run just taken in, which would
      // otherwise count twice. The last leg is still a forward run, so further corrections can
      // extend it.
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
  // No path or no plan gives no checks, so an empty result does not mean that the points were
  // passed; judge looks for a missing path itself.
  std::vector<CornerCheck> out;
  if (path.empty() || plan.empty()) return out;
  const size_t n = plan.size(), m = path.size();
  auto dist = [&](size_t i, size_t j) {
    return std::hypot(path[j].x - plan[i].x, path[j].y - plan[i].y);
  };
  // cost[i][j]: best total for points 0..i with point i at sample j.
  std::vector<std::vector<double>> cost(n, std::vector<double>(m));
  // from[i][j] is the sample chosen for point i - 1 when point i is at sample j; it is followed
  // backwards at the end. Both tables hold an entry for every pair of point and sample, so memory
  // grows with their product.
  std::vector<std::vector<size_t>> from(n, std::vector<size_t>(m, 0));
  for (size_t j = 0; j < m; ++j) cost[0][j] = dist(0, j);
  for (size_t i = 1; i < n; ++i) {
    // best is the least cost in the previous row up to sample j, carried along rather than
    // searched anew, so a row takes one pass. With previous costs 5, 2, 7 and distances 1, 4, 0
    // the row becomes 6, 6, 2, and from holds 0, 1, 1.
    double best = std::numeric_limits<double>::infinity();
    size_t arg = 0;
    for (size_t j = 0; j < m; ++j) {
      // The comparison takes in sample j itself, so two planned points may share a sample. On
      // equal costs the earlier sample stays.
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
  // reached is not settled here; summarize fills it in from the tolerance.
  for (size_t i = 0; i < n; ++i) out.push_back({plan[i], path[at[i]], dist(i, at[i])});
  return out;
}

// The values are passed as double, so the format may use floating-point conversions alone, and
// counts go through %.0f. Values the format does not name are ignored, and text past 255
// characters is cut off.
std::string fmt(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a, b, c, d);
  return buf;
}

// A CSV field on one line: a backslash, line feed and carriage return are
// written \\, \n and \r; quoted when it holds a comma or a quote.
std::string csv(const std::string& s) {
  std::string e;
  for (char c : s) {
    if (c == '\\')
      e += "\\\\";
    else if (c == '\n')
      e += "\\n";
    else if (c == '\r')
      e += "\\r";
    else
      e += c;
  }
  if (e.find_first_of(",\"") == std::string::npos) return e;
  std::string q = "\"";
  for (char c : e) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
  f.close();
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

// These names are written to events.csv and matched by events_of, so changing one changes both.
// There is no default case, so a compiler that checks switches can point out a kind added without
// a name; the last return is for a value outside the enum.
const char* to_string(EventKind kind) {
  switch (kind) {
    case EventKind::Contact:
      return "contact";
    case EventKind::Photo:
      return "photo";
    case EventKind::Upload:
      return "upload";
    case EventKind::Fault:
      return "fault";
    case EventKind::Input:
      return "input";
    case EventKind::Thief:
      return "thief";
  }
  return "?";
}

std::vector<RunEvent> events_of(const RunRecord& run, EventKind kind) {
  std::vector<RunEvent> out;
  for (const auto& e : run.events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

std::vector<RunEvent> events_of(const RunRecord& run, const std::string& kind) {
  std::vector<RunEvent> out;
  for (const auto& e : run.events)
    if (kind == to_string(e.kind)) out.push_back(e);
  return out;
}

PathPoint pose_at(const std::vector<PathPoint>& path, double t) {
  if (path.empty()) return {};
  // Finds the first sample later than t and steps one back. With samples at 0, 0.1 and 0.2 s, t =
  // 0.15 and t = 0.1 both give the one at 0.1. A time before the first sample gives the first, and
  // an empty path gives a pose of zeros.
  auto it = std::upper_bound(path.begin(), path.end(), t,
                             [](double v, const PathPoint& p) { return v < p.t; });
  if (it == path.begin()) return path.front();
  return *(it - 1);
}

double output_time(const RunRecord& run, size_t offset) {
  // A mark covers the bytes before its offset, so a byte's time is that of the first mark beyond
  // it. With marks at 10 (1 s) and 25 (2 s), byte 9 gives 1, byte 10 gives 2 and byte 25 gives -1.
  auto it = std::upper_bound(run.output_marks.begin(), run.output_marks.end(), offset,
                             [](size_t v, const OutputMark& m) { return v < m.offset; });
  return it == run.output_marks.end() ? -1 : it->t;
}

// An exact match on the name. It decides which pictures the summaries merely count and which photo
// events stay out of events.csv unless all_photos is set.
bool ball_finder_picture(const std::string& file) {
  return file == "thief.jpg";
}

namespace {

// A planned point's approach within reach counts as passing near it, near
// enough or not; beyond reach the robot never came.
constexpr double kReachTolerances = 2;

bool photo_taken(const RunRecord& run, int number) {
  std::string file = "treasure_" + std::to_string(number) + ".jpg";
  for (const auto& e : run.events)
    if (e.kind == EventKind::Photo && e.file == file && e.ok) return true;
  return false;
}

// Needs s.corners with reached already set. With a tolerance of 100 mm, a point approached to 90
// passes, one at 150 is "missed by 150 mm" and one at 250, beyond twice the tolerance, is "not
// reached".
Verdict judge(const RunRecord& run, const Scenario& scenario, const RunSummary& s) {
  Verdict v;
  for (size_t i = 0; i < s.corners.size(); ++i) {
    const CornerCheck& c = s.corners[i];
    if (c.distance <= scenario.plan_tolerance_mm) continue;
    v.reasons.push_back(
        fmt("point %.0f (%.0f, %.0f) ", static_cast<double>(i + 1), c.planned.x, c.planned.y) +
        (c.reached ? fmt("missed by %.0f mm", c.distance) : "not reached"));
  }
  // An empty path yields no corners, so the loop above had nothing to object to; without this line
  // a run with no path could pass as completed.
  if (run.path.empty() && !scenario.planned.empty()) v.reasons.push_back("no path");
  for (const auto& p : scenario.planned_photos)
    if (!photo_taken(run, p.number))
      v.reasons.push_back(fmt("photo %.0f missing", static_cast<double>(p.number)));
  // With no limit given, contacts do not affect the verdict. A limit of 0 and one contact reads "1
  // contact (at most 0 allowed)".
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
    // Back-offs carry a negative amount, hence the absolute value: 1000 mm forward and 50 mm back
    // are 1050 mm driven.
    if (seg.kind != PathSegment::Kind::Turn) s.travelled_mm += std::fabs(seg.amount);
  }
  s.corners = check_corners(run.path, scenario.planned);
  for (CornerCheck& c : s.corners) {
    c.reached = c.distance <= kReachTolerances * scenario.plan_tolerance_mm;
    // Points that were not reached are kept out of the worst figure, which tells how closely the
    // others were passed. route_text and summary_json take a negative value as no figure.
    if (c.reached) s.worst_corner = std::max(s.worst_corner, c.distance);
  }
  if (!run.path.empty()) {
    s.end = run.path.back();
    if (!scenario.planned.empty())
      s.end_distance =
          std::hypot(s.end->x - scenario.planned.back().x, s.end->y - scenario.planned.back().y);
    if (scenario.planned_end_heading)
      s.end_heading_error = wrap180(s.end->heading - *scenario.planned_end_heading);
  }
  // Judged last, since judge reads the corners and the reached flags set above. A scenario with
  // neither planned points nor planned photos gets no verdict, even if it limits the contacts.
  if (!scenario.planned.empty() || !scenario.planned_photos.empty())
    s.verdict = judge(run, scenario, s);
  return s;
}

namespace {

void contacts_text(std::ostream& o, const RunRecord& run) {
  auto contacts = events_of(run, EventKind::Contact);
  int sides[3] = {0, 0, 0};
  for (const auto& c : contacts) {
    if (c.detail.rfind("front", 0) == 0)
      ++sides[0];
    else if (c.detail.rfind("left", 0) == 0)
      ++sides[1];
    else if (c.detail.rfind("right", 0) == 0)
      ++sides[2];
  }
  o << "contacts: " << contacts.size();
  if (!contacts.empty())
    o << " (front " << sides[0] << ", left " << sides[1] << ", right " << sides[2] << ", other "
      << contacts.size() - sides[0] - sides[1] - sides[2] << ")";
  o << "\n";
  for (const auto& c : contacts)
    o << "  " << fmt("%7.1f s  ", c.t) << c.detail << fmt(" at (%.0f, %.0f)", c.x, c.y) << "\n";
}

void photos_text(std::ostream& o, const RunRecord& run) {
  auto photos = events_of(run, EventKind::Photo);
  size_t ball_finder = 0;
  for (const auto& p : photos) ball_finder += ball_finder_picture(p.file);
  o << "photos: " << photos.size() - ball_finder << " treasure or other, " << ball_finder
    << " by the ball finder\n";
  for (const auto& p : photos)
    if (!ball_finder_picture(p.file))
      o << "  " << fmt("%7.1f s  ", p.t) << p.detail
        << fmt(" at (%.0f, %.0f) heading %.0f", p.x, p.y, p.heading) << "\n";
  auto uploads = events_of(run, EventKind::Upload);
  size_t failed = 0, ball_finder_sent = 0;
  for (const auto& u : uploads) {
    failed += !u.ok;
    ball_finder_sent += u.ok && ball_finder_picture(u.file);
  }
  o << "uploads: " << uploads.size();
  if (!uploads.empty())
    o << " (" << failed << " failed, " << ball_finder_sent << " of the ball finder's pictures)";
  o << "\n";
  // The ball finder's own uploads that went through are only counted.
  for (const auto& u : uploads)
    if (!u.ok || !ball_finder_picture(u.file))
      o << "  " << fmt("%7.1f s  ", u.t) << u.detail << "\n";
  auto runs = events_of(run, EventKind::Thief);
  if (!runs.empty()) {
    o << "the thief ran " << runs.size() << (runs.size() == 1 ? " time" : " times") << "\n";
    for (const auto& r : runs) o << "  " << fmt("%7.1f s  ", r.t) << r.detail << "\n";
  }
}

void route_text(std::ostream& o, const Scenario& scenario, const RunSummary& s) {
  if (!s.corners.empty()) {
    o << fmt("route against the plan (closest approach of the true path within %.0f mm):\n",
             kReachTolerances * scenario.plan_tolerance_mm);
    for (const auto& c : s.corners) {
      o << fmt("  planned (%5.0f, %5.0f)", c.planned.x, c.planned.y);
      if (c.reached)
        o << fmt("  passed (%5.0f, %5.0f)", c.nearest.x, c.nearest.y)
          << fmt("  off %4.0f mm at %.1f s\n", c.distance, c.nearest.t);
      else
        o << "  not reached\n";
    }
    if (s.worst_corner >= 0) o << fmt("  worst %.0f mm\n", s.worst_corner);
  }
  if (s.end) {
    o << fmt("end pose: (%.0f, %.0f) heading %.1f", s.end->x, s.end->y, s.end->heading);
    // summarize works out a distance only when the scenario has planned points, which is what
    // makes planned.back() valid here.
    if (s.end_distance >= 0) {
      const auto& last = scenario.planned.back();
      o << fmt("; planned (%.0f, %.0f)", last.x, last.y);
      if (scenario.planned_end_heading) o << fmt(" heading %.0f", *scenario.planned_end_heading);
      o << fmt(": off %.0f mm", s.end_distance);
      if (scenario.planned_end_heading) o << fmt(" and %.1f degrees", s.end_heading_error);
    }
    o << "\n";
  }
}

}  // namespace

std::string summary_text(const RunRecord& run, const Scenario& scenario, const RunSummary& s) {
  std::ostringstream o;
  o << "scenario " << run.scenario << ": " << run.program << ", " << fmt("%.1f", run.duration)
    << " s, " << run.stop_reason << "\n";
  o << (run.clock == "sim" ? "clock: simulated (the program in lockstep with the world)\n"
                           : "clock: real (the program on the machine's time)\n");
  o << "legs: " << s.legs << " forward runs, " << s.backoffs << " back-offs, " << s.turns
    << " turns, " << fmt("%.0f", s.travelled_mm) << " mm driven\n";
  contacts_text(o, run);
  photos_text(o, run);
  route_text(o, scenario, s);
  auto faults = events_of(run, EventKind::Fault);
  for (const auto& f : faults) o << "fault: " << fmt("%7.1f s  ", f.t) << f.detail << "\n";
  // On the simulated clock the world steps on time and a pause at the wheels
  // is the program's own: both lines are the machine's figures.
  const bool real = run.clock != "sim";
  if (real && run.lateness.count > 0)
    o << fmt("world updates: %.0f, late by %.2f ms on average, %.2f ms at the 99th percentile, ",
             static_cast<double>(run.lateness.count), run.lateness.mean_us / 1000.0,
             run.lateness.p99_us / 1000.0)
      << fmt("%.1f ms at most\n", run.lateness.max_us / 1000.0);
  // The longest pause and the held-off one may be different pauses, so each is given with its own
  // time.
  if (real && run.pace.longest_pause_ms > kHeldOffMs) {
    o << fmt("driving: the program left its wheels %.0f ms without a request at %.1f s",
             run.pace.longest_pause_ms, run.pace.longest_pause_at);
    if (held_off(run)) {
      o << fmt("; held off the processor for %.0f ms at %.1f s", run.pace.held_off_ms,
               run.pace.held_off_at);
      if (run.pace.held_off_waited_ms >= 0)
        o << fmt(" (the machine busy for %.0f ms of it)", run.pace.held_off_waited_ms);
      o << ": the run shows the machine's load";
    }
    o << "\n";
  }
  if (!run.stuck.empty()) {
    o << fmt(run.stuck.size() == 1 ? "%.0f thread" : "%.0f threads",
             static_cast<double>(run.stuck.size()))
      << " ran on outside the simulated clock (the run left lockstep):\n";
    for (const StuckThread& t : run.stuck)
      o << "  " << fmt("%7.1f s  ", static_cast<double>(t.t_us) / 1e6) << t.name
        << fmt(" (pid %.0f, tid %.0f)", t.pid, t.tid) << ", last call "
        << (t.last_call.empty() ? "none" : t.last_call) << ", now " << t.now_in << "\n";
  }
  if (run.status >= 0) o << "program exit status: " << run.status << "\n";
  if (s.verdict) {
    if (s.verdict->completed) {
      o << "route completed\n";
    } else {
      o << "route not completed: ";
      for (size_t i = 0; i < s.verdict->reasons.size(); ++i)
        o << (i ? ", " : "") << s.verdict->reasons[i];
      o << "\n";
    }
  }
  return o.str();
}

namespace {

Json optional_mm(double v, bool known) {
  return known ? Json(v, 1) : Json();
}

// count_name and suffix fit the keys to the parent: lateness gets updates and mean_ms, while under
// reply_delay_ms the parent already names the unit and the key is plain mean. Delays are held in
// microseconds and written in milliseconds, so 1500 becomes 1.5.
Json delays_json(const Delays& d, const char* count_name, const char* suffix) {
  Json o = Json::object();
  o.set(count_name, d.count);
  std::string sfx = suffix;
  o.set("mean" + sfx, Json(d.mean_us / 1000.0, 3));
  o.set("p99" + sfx, Json(d.p99_us / 1000.0, 3));
  o.set("max" + sfx, Json(d.max_us / 1000.0, 3));
  o.set("over_10ms", d.over_10ms);
  return o;
}

// The ball finder's pictures appear as a number, the others one by one, failed ones included with
// ok false.
Json photos_json(const RunRecord& run) {
  Json files = Json::array();
  int64_t ball_finder = 0;
  for (const auto& e : run.events) {
    if (e.kind != EventKind::Photo) continue;
    if (ball_finder_picture(e.file)) {
      ++ball_finder;
      continue;
    }
    Json f = Json::object();
    f.set("t_s", Json(e.t, 3));
    f.set("file", e.file);
    f.set("ok", e.ok);
    f.set("x_mm", Json(e.x, 1));
    f.set("y_mm", Json(e.y, 1));
    f.set("heading_deg", Json(e.heading, 2));
    files.push(std::move(f));
  }
  Json photos = Json::object();
  photos.set("ball_finder", ball_finder);
  photos.set("files", std::move(files));
  return photos;
}

Json events_json(const RunRecord& run, EventKind kind) {
  Json out = Json::array();
  for (const auto& e : events_of(run, kind)) {
    Json o = Json::object();
    o.set("t_s", Json(e.t, 3));
    if (kind == EventKind::Contact) {
      o.set("side", e.detail.substr(0, e.detail.find(' ')));
      o.set("ball", e.detail.find(" ball") != std::string::npos);
      o.set("x_mm", Json(e.x, 1));
      o.set("y_mm", Json(e.y, 1));
    } else {
      o.set("file", e.file);
      o.set("ok", e.ok);
      o.set("text", e.detail);
    }
    out.push(std::move(o));
  }
  return out;
}

// A point that was not reached keeps its place in the list with its figures left empty, so entry i
// still belongs to planned point i.
Json corners_json(const RunSummary& s) {
  Json out = Json::array();
  for (const auto& c : s.corners) {
    Json o = Json::object();
    o.set("planned_x_mm", Json(c.planned.x, 1));
    o.set("planned_y_mm", Json(c.planned.y, 1));
    o.set("reached", c.reached);
    o.set("distance_mm", optional_mm(c.distance, c.reached));
    o.set("t_s", c.reached ? Json(c.nearest.t, 3) : Json());
    o.set("x_mm", optional_mm(c.nearest.x, c.reached));
    o.set("y_mm", optional_mm(c.nearest.y, c.reached));
    out.push(std::move(o));
  }
  return out;
}

// 0 is a measured time and is kept; a negative value stands for one not measured.
Json seconds_or_null(double v) {
  return v >= 0 ? Json(v, 3) : Json();
}

// Every figure of real time or processor time: two runs compare without it.
Json host_json(const RunRecord& run) {
  Json host = Json::object();
  Json cpu = Json::object();
  cpu.set("user", seconds_or_null(run.cpu.user));
  cpu.set("system", seconds_or_null(run.cpu.system));
  cpu.set("sim_user", seconds_or_null(run.cpu.sim_user));
  cpu.set("sim_system", seconds_or_null(run.cpu.sim_system));
  host.set("cpu_s", std::move(cpu));
  host.set("lateness", delays_json(run.lateness, "updates", "_ms"));
  Json pace = Json::object();
  pace.set("longest_pause_ms", Json(run.pace.longest_pause_ms, 1));
  pace.set("longest_pause_at_s", Json(run.pace.longest_pause_at, 3));
  pace.set("held_off", held_off(run));
  pace.set("held_off_ms", Json(run.pace.held_off_ms, 1));
  pace.set("held_off_at_s", Json(run.pace.held_off_at, 3));
  pace.set("held_off_waited_ms", run.pace.held_off_waited_ms >= 0
                                     ? Json(run.pace.held_off_waited_ms, 1)
                                     : Json());
  host.set("pace", std::move(pace));
  Json stuck = Json::array();
  for (const StuckThread& t : run.stuck) {
    Json o = Json::object();
    o.set("t_s", Json(static_cast<double>(t.t_us) / 1e6, 3));
    o.set("name", t.name);
    o.set("pid", t.pid);
    o.set("tid", t.tid);
    o.set("last_call", t.last_call);
    o.set("now_in", t.now_in);
    stuck.push(std::move(o));
  }
  host.set("stuck_threads", std::move(stuck));
  return host;
}

}  // namespace

std::string summary_json(const RunRecord& run, const Scenario& scenario, const RunSummary& s) {
  Json o = Json::object();
  o.set("format", 2);
  o.set("clock", run.clock);
  o.set("scenario", run.scenario);
  o.set("program", run.program);
  o.set("end_reason", run.stop_reason);
  // Exit status 0 is a real result and is kept; the -1 of a program that ran on gives an empty
  // value.
  o.set("exit_status", run.status >= 0 ? Json(run.status) : Json());
  o.set("duration_s", Json(run.duration, 3));
  o.set("legs", s.legs);
  o.set("backoffs", s.backoffs);
  o.set("turns", s.turns);
  o.set("travelled_mm", Json(s.travelled_mm, 1));
  o.set("contacts", events_json(run, EventKind::Contact));
  o.set("photos", photos_json(run));
  o.set("uploads", events_json(run, EventKind::Upload));
  o.set("corners", corners_json(s));
  o.set("worst_corner_mm", optional_mm(s.worst_corner, s.worst_corner >= 0));
  if (s.end) {
    Json end = Json::object();
    end.set("x_mm", Json(s.end->x, 1));
    end.set("y_mm", Json(s.end->y, 1));
    end.set("heading_deg", Json(s.end->heading, 2));
    end.set("distance_mm", optional_mm(s.end_distance, s.end_distance >= 0));
    end.set("heading_error_deg",
            scenario.planned_end_heading ? Json(s.end_heading_error, 2) : Json());
    o.set("end", std::move(end));
  } else {
    // end and verdict are written even when there is nothing to put in them, so both keys are
    // there in every summary.
    o.set("end", Json());
  }
  if (s.verdict) {
    Json v = Json::object();
    v.set("completed", s.verdict->completed);
    Json reasons = Json::array();
    for (const auto& r : s.verdict->reasons) reasons.push(r);
    v.set("reasons", std::move(reasons));
    v.set("tolerance_mm", Json(scenario.plan_tolerance_mm, 1));
    o.set("verdict", std::move(v));
  } else {
    o.set("verdict", Json());
  }
  o.set("reply_delay_ms", delays_json(run.reply_delay, "replies", ""));
  o.set("host", host_json(run));
  return o.dump();
}

std::string write_report(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                         bool all_photos) {
  fs::create_directories(dir);
  fs::path d(dir);

  std::ostringstream path;
  path << "t_s,x_mm,y_mm,heading_deg\n";
  for (const auto& p : run.path) path << fmt("%.3f,%.1f,%.1f,%.2f\n", p.t, p.x, p.y, p.heading);
  write_text(d / "path.csv", path.str());

  std::ostringstream events;
  events << "t_s,kind,detail,x_mm,y_mm,heading_deg\n";
  for (const auto& e : run.events) {
    if (!all_photos && e.kind == EventKind::Photo && ball_finder_picture(e.file)) continue;
    events << fmt("%.3f,", e.t) << csv(to_string(e.kind)) << "," << csv(e.detail)
           << fmt(",%.1f,%.1f,%.2f\n", e.x, e.y, e.heading);
  }
  write_text(d / "events.csv", events.str());

  write_text(d / "stdout.txt", run.out);
  write_text(d / "stderr.txt", run.err);

  // Both texts come from this one summary, so their figures for legs, corners and verdict cannot
  // drift apart.
  RunSummary s = summarize(run, scenario);
  std::string text = summary_text(run, scenario, s);
  write_text(d / "summary.txt", text);
  write_text(d / "summary.json", summary_json(run, scenario, s));
  draw_run(run, scenario, (d / "run.svg").string(), (d / "run.png").string());
  return text;
}

}  // namespace sim
