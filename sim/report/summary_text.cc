// summary.txt: the run told in a few lines.
#include <cmath>
#include <sstream>

#include "sim/report/format.h"
#include "sim/report/summary.h"

namespace sim {

namespace {

// Only three sides are tallied; "other" is what remains of the total. Of 7 contacts with 4 front,
// 1 left and 1 right, 1 is told as other.
void contacts_text(std::ostream& o, const RunRecord& run) {
  auto contacts = events_of(run, EventKind::Contact);
  int sides[3] = {0, 0, 0};  // front, left, right
  for (const auto& c : contacts) {
    if (c.bumper == Bumper::Front)
      ++sides[0];
    else if (c.bumper == Bumper::Left)
      ++sides[1];
    else if (c.bumper == Bumper::Right)
      ++sides[2];
  }
  o << "contacts: " << contacts.size();
  if (!contacts.empty())
    o << " (front " << sides[0] << ", left " << sides[1] << ", right " << sides[2] << ", other "
      << contacts.size() - sides[0] - sides[1] - sides[2] << ")";
  o << "\n";
  for (const auto& c : contacts)
    o << "  " << fmt("%7.1f s  ", c.t) << event_detail(c) << fmt(" at (%.0f, %.0f)", c.x, c.y)
      << "\n";
}

// Tells photos, then uploads, then the thief's runs. The counts come first and cover all the
// pictures; the lists after them leave out the ball finder's, so a list may be shorter than the
// total of the two counts.
void photos_text(std::ostream& o, const RunRecord& run) {
  auto photos = events_of(run, EventKind::Photo);
  size_t ball_finder = 0;
  for (const auto& p : photos) ball_finder += ball_finder_picture(p.file);
  o << "photos: " << photos.size() - ball_finder << " treasure or other, " << ball_finder
    << " by the ball finder\n";
  for (const auto& p : photos)
    if (!ball_finder_picture(p.file))
      o << "  " << fmt("%7.1f s  ", p.t) << event_detail(p)
        << fmt(" at (%.0f, %.0f) heading %.0f", p.x, p.y, p.heading) << "\n";
  // As the photos: the treasure's and other pictures' uploads listed, the
  // ball finder's only counted.
  auto uploads = events_of(run, EventKind::Upload);
  // The two failure counts stay apart, so each stands beside its own total. Of 10 uploads, 6 by
  // the finder and one failed on each side, the line says 4 treasure or other (1 failed), 6 by the
  // ball finder (1 failed).
  size_t finder = 0, failed = 0, finder_failed = 0;
  for (const auto& u : uploads) {
    const bool by_finder = ball_finder_picture(u.file);
    finder += by_finder;
    // The conditions add 0 or 1; an upload falls into at most one of the two failure counts.
    failed += !by_finder && !u.ok;
    finder_failed += by_finder && !u.ok;
  }
  o << "uploads: " << uploads.size() - finder << " treasure or other (" << failed << " failed), "
    << finder << " by the ball finder (" << finder_failed << " failed)\n";
  for (const auto& u : uploads)
    if (!ball_finder_picture(u.file)) o << "  " << fmt("%7.1f s  ", u.t) << event_detail(u) << "\n";
  auto runs = events_of(run, EventKind::Thief);
  if (!runs.empty()) {
    o << "the thief ran " << runs.size() << (runs.size() == 1 ? " time" : " times") << "\n";
    for (const auto& r : runs) o << "  " << fmt("%7.1f s  ", r.t) << event_detail(r) << "\n";
  }
}

// A leg within this part of its planned length has run the plan's length.
constexpr double kLegLengthKept = 0.05;

// Tells the corners, the end pose and the last leg, each only when the summary has it. The
// scenario must be the one the summary was made from: its planned points are indexed below on the
// strength of the summary's fields.
void route_text(std::ostream& o, const Scenario& scenario, const RunSummary& s) {
  if (!s.corners.empty()) {
    // The limit printed is the one for "reached", twice the tolerance the verdict uses. With a
    // tolerance of 150 mm, a point passed at 200 mm shows as passed here and still fails the
    // route.
    o << fmt("route against the plan (closest approach of the true path within %.0f mm):\n",
             kReachTolerances * scenario.plan_tolerance_mm);
    size_t not_reached = 0;
    for (size_t i = 0; i < s.corners.size(); ++i) {
      const CornerCheck& c = s.corners[i];
      o << fmt("  planned (%5.0f, %5.0f)", c.planned.x, c.planned.y);
      if (c.reached) {
        o << fmt("  passed (%5.0f, %5.0f)", c.nearest.x, c.nearest.y)
          << fmt("  off %4.0f mm at %.1f s", c.distance, c.nearest.t);
        // Points are numbered from 1 for the reader, so the zero-based i is the previous point's
        // number: at the fourth point i is 3 and the line names point 3.
        if (c.same_pass) o << fmt(": the same pass as point %.0f", static_cast<double>(i));
        o << "\n";
      } else {
        o << "  not reached\n";
        ++not_reached;
      }
    }
    // A worst of the points reached alone reads as the route's worst.
    const double all = static_cast<double>(s.corners.size());
    // Three cases. With all points reached the worst stands alone; with 2 of 5 missed the count
    // comes first, then the worst of the other three; a worst still at -1 means no point was
    // reached, and it must not be printed as a distance.
    if (not_reached == 0)
      o << fmt("  worst %.0f mm\n", s.worst_corner);
    else if (s.worst_corner >= 0)
      o << fmt("  %.0f of %.0f points not reached; the worst of the others %.0f mm off\n",
               static_cast<double>(not_reached), all, s.worst_corner);
    else
      o << fmt("  none of the %.0f points reached\n", all);
  }
  if (s.end) {
    o << fmt("end pose: (%.0f, %.0f) heading %.1f", s.end->x, s.end->y, s.end->heading);
    // A distance of 0 or more means there is a plan, which is what makes planned.back() valid
    // here.
    if (s.end_distance >= 0) {
      const auto& last = scenario.planned.back();
      o << fmt("; planned (%.0f, %.0f)", last.x, last.y);
      if (scenario.planned_end_heading) o << fmt(" heading %.0f", *scenario.planned_end_heading);
      o << fmt(": off %.0f mm", s.end_distance);
      if (scenario.planned_end_heading) o << fmt(" and %.1f degrees", s.end_heading_error);
    }
    o << "\n";
  }
  // Where the end lies follows from where the last leg began: a leg that
  // runs its planned length carries its start's offset to the end.
  if (s.last_leg && s.end_distance >= 0) {
    // The leg runs between the last two planned points, so its start is the one before the last.
    // This needs a plan of at least two points, which a last leg implies.
    const LastLeg& leg = *s.last_leg;
    const Point& start = scenario.planned[scenario.planned.size() - 2];
    o << fmt("  last leg: %.0f of %.0f mm from (%.0f, %.0f)", leg.length, leg.planned_length,
             leg.from.x, leg.from.y)
      << fmt(", %.0f mm off the plan's (%.0f, %.0f)", leg.start_off, start.x, start.y);
    // Both tests must hold: the leg ran its planned length to within 5 percent, and its start was
    // off by at least half of what the end is. With 1000 mm planned, 960 driven, a start 120 mm
    // off and an end 200 mm off, 40 <= 50 and 120 >= 100, so the remark appears; at 900 mm driven
    // it does not.
    if (std::fabs(leg.length - leg.planned_length) <= kLegLengthKept * leg.planned_length &&
        leg.start_off >= s.end_distance / 2)
      o << ": the end is off by as much as its start";
    o << "\n";
  }
}

}  // namespace

// The header lines are told for each run; later lines appear only when there is something to tell.
std::string summary_text(const RunRecord& run, const Scenario& scenario, const RunSummary& s) {
  std::ostringstream o;
  o << "scenario " << run.scenario << ": " << run.program << ", " << fmt("%.1f", run.duration)
    << " s, " << run.stop_reason << "\n";
  // Any clock other than "sim" is told as real, and the test for the machine's figures further
  // down splits the same way.
  o << (run.clock == "sim" ? "clock: simulated (the program in lockstep with the world)\n"
                           : "clock: real (the program on the machine's time)\n");
  o << "legs: " << s.legs << " forward runs, " << s.backoffs << " back-offs, " << s.turns
    << " turns, " << fmt("%.0f", s.travelled_mm) << " mm driven\n";
  contacts_text(o, run);
  photos_text(o, run);
  route_text(o, scenario, s);
  auto faults = events_of(run, EventKind::Fault);
  for (const auto& f : faults) o << "fault: " << fmt("%7.1f s  ", f.t) << event_detail(f) << "\n";
  // On the simulated clock the world steps on time and a pause at the wheels
  // is the program's own: both lines are the machine's figures.
  const bool real = run.clock != "sim";
  // Without a counted update there is no average to tell, so the line is left out.
  if (real && run.lateness.count > 0)
    o << fmt("world updates: %.0f, late by %.2f ms on average, %.2f ms at the 99th percentile, ",
             static_cast<double>(run.lateness.count), run.lateness.mean_us / 1000.0,
             run.lateness.p99_us / 1000.0)
      << fmt("%.1f ms at most\n", run.lateness.max_us / 1000.0);
  // The hold-off is looked at only inside this branch: it explains a pause already longer than the
  // threshold and is not told by itself.
  if (real && run.pace.longest_pause_ms > kHeldOffMs) {
    o << fmt("driving: the program left its wheels %.0f ms without a request at %.1f s",
             run.pace.longest_pause_ms, run.pace.longest_pause_at);
    if (held_off(run)) {
      o << fmt("; held off the processor for %.0f ms at %.1f s", run.pace.held_off_ms,
               run.pace.held_off_at);
      // A negative value means the machine's share is unknown, and the clause is dropped.
      if (run.pace.held_off_waited_ms >= 0)
        o << fmt(" (the machine busy for %.0f ms of it)", run.pace.held_off_waited_ms);
      o << ": the run shows the machine's load";
    }
    o << "\n";
  }
  // Not tied to the clock test above: these threads are told whenever the record has them.
  if (!run.stuck.empty()) {
    o << fmt(run.stuck.size() == 1 ? "%.0f thread" : "%.0f threads",
             static_cast<double>(run.stuck.size()))
      << " ran on outside the simulated clock (the run left lockstep):\n";
    for (const StuckThread& t : run.stuck)
      o << "  " << fmt("%7.1f s  ", static_cast<double>(t.t_us) / 1e6) << t.name
        << fmt(" (pid %.0f, tid %.0f)", t.pid, t.tid) << ", last call "
        << (t.last_call.empty() ? "none" : t.last_call) << ", now " << t.now_in << "\n";
  }
  // Zero is printed too; only a negative status, meaning none, leaves the line out.
  if (run.status >= 0) o << "program exit status: " << run.status << "\n";
  // Without a plan there is no verdict, and the text ends without a word on the route.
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

}  // namespace sim
