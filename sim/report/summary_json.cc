// summary.json: the run's figures for a script.
#include <optional>

#include "sim/report/json.h"
#include "sim/report/summary.h"

namespace sim {

namespace {

// The caller says whether the figure is known, because the records mark that in different ways: a
// corner by its reached flag, the worst corner and the end's distance by a negative value.
Json optional_mm(double v, bool known) {
  return known ? Json(v, 1) : Json();
}

// The suffix goes on the mean, p99 and max keys but not on over_10ms, which is a count. Dividing
// by 1000.0 turns microseconds into milliseconds and keeps the fraction, so 1234 us is told as
// 1.234.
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

// One pass over the events, in their recorded order: the ball finder's pictures are only counted,
// the others get an entry each. With 40 of its pictures and 3 others, ball_finder is 40 and files
// holds 3 objects.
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
    const std::optional<int> treasure = treasure_number(e.file);
    // A picture whose name gives no treasure number stays in the list without one, so a script
    // must not take the field for a number unchecked.
    f.set("treasure", treasure ? Json(*treasure) : Json());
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

// Contacts are told by side and place; the other kind asked for here, uploads, goes through the
// else branch and carries a file, its outcome and a text, but no position.
Json events_json(const RunRecord& run, EventKind kind) {
  Json out = Json::array();
  for (const auto& e : events_of(run, kind)) {
    Json o = Json::object();
    o.set("t_s", Json(e.t, 3));
    if (kind == EventKind::Contact) {
      o.set("side", bumper_name(e.bumper));
      o.set("ball", e.ball);
      o.set("x_mm", Json(e.x, 1));
      o.set("y_mm", Json(e.y, 1));
    } else {
      o.set("file", e.file);
      o.set("ok", e.ok);
      o.set("text", event_detail(e));
    }
    out.push(std::move(o));
  }
  return out;
}

// Each planned point gets an entry, reached or not, so the array's indices match the route's. For
// a point not reached, the distance, time and position are left out even though nearest is a field
// of the same record: a script then can't mistake a far approach for a pass.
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

// A negative figure means it was not measured. Zero is a real reading and stays a number.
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
  // Negative when the waiting time is not known; the text summary drops its clause on the same
  // test.
  pace.set("held_off_waited_ms",
           run.pace.held_off_waited_ms >= 0 ? Json(run.pace.held_off_waited_ms, 1) : Json());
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

// The top-level keys are set on both branches of each choice, so a script finds the same keys for
// each run and tests their values, not their presence.
std::string summary_json(const RunRecord& run, const Scenario& scenario, const RunSummary& s) {
  Json o = Json::object();
  o.set("format", 2);
  o.set("clock", run.clock);
  o.set("scenario", run.scenario);
  o.set("program", run.program);
  o.set("end_reason", run.stop_reason);
  // A negative status means there is none to tell; 0 is an exit status like others and must stay a
  // number.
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
    // The error's default is 0, which would read as a perfect heading, so the plan decides whether
    // it is told, not the value.
    end.set("heading_error_deg",
            scenario.planned_end_heading ? Json(s.end_heading_error, 2) : Json());
    o.set("end", std::move(end));
  } else {
    o.set("end", Json());
  }
  // No verdict at all differs from a completed of false: the first means there was no plan to
  // judge by.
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
  // The unit is already in this key, hence the empty suffix; the lateness under host has it on the
  // inner keys instead.
  o.set("reply_delay_ms", delays_json(run.reply_delay, "replies", ""));
  o.set("host", host_json(run));
  return o.dump();
}

}  // namespace sim
