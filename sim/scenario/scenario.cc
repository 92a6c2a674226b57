// The scenario's schema: which keys there are, their types, defaults and
// bounds, read from the file's table.
#include "sim/scenario/scenario.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "sim/files/read_file.h"
#include "sim/scenario/layers.h"
#include "sim/scenario/start_check.h"
#include "sim/scenario/strict_table.h"
#include "sim/world/course.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

// The key for the delay varies: operator steps use 'at', faults use 'from'. With only 'after'
// given the delay is 0, so after = "ready" alone means the instant that text appears.
ScenarioMoment moment(StrictTable& t, const std::string& at_key) {
  ScenarioMoment m;
  m.after = t.text("after", "");
  m.at = t.non_negative(at_key, 0.0);
  if (m.after.empty() && !t.has(at_key))
    t.fail(at_key, "missing: give '" + at_key + "', 'after' or both");
  return m;
}

// There is no return after the failing branch, so this relies on fail() throwing.
FaultDevice fault_device(StrictTable& t) {
  std::string s = t.text("device");
  if (auto d = fault_device_named(s)) return *d;
  t.fail("device", "'" + s + "' is not one of " + fault_device_names());
}

FaultKind fault_kind(StrictTable& t, FaultDevice device) {
  const std::vector<FaultKind>& kinds = fault_kinds_of(device);
  // Without a 'kind' the device's first one is taken: "failing" for the camera, "full" for the
  // disk.
  std::string s = t.text("kind", to_string(kinds.front()));
  auto kind = fault_kind_named(s);
  // A correctly spelled kind can still be wrong for the device: "hanging" is known, but a motor
  // cannot hang, so membership in its list is checked too.
  if (kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end()) return *kind;
  std::string ways;
  // Builds "'unplugged' or 'silent'" for two kinds. The first item is tested before the last, so a
  // single kind comes out as just "'full'".
  for (size_t i = 0; i < kinds.size(); ++i)
    ways += std::string(i == 0 ? "" : i + 1 == kinds.size() ? " or " : ", ") + "'" +
            to_string(kinds[i]) + "'";
  t.fail("kind", std::string("the ") + to_string(device) + " can only be " + ways);
}

// `head` begins the error ("scenario patrol.toml").
Point point(const toml::node& n, const std::string& key, const std::string& head) {
  const toml::array* a = n.as_array();
  // value_exact does no conversion, so text and booleans are refused; whole numbers are tried
  // first and widened, making [100, 250.5] valid.
  auto num = [](const toml::node& e) -> std::optional<double> {
    if (auto i = e.value_exact<int64_t>()) return static_cast<double>(*i);
    if (auto d = e.value_exact<double>()) return *d;
    return std::nullopt;
  };
  std::optional<double> x, y;
  if (a && a->size() == 2) {
    x = num((*a)[0]);
    y = num((*a)[1]);
  }
  // TOML can spell inf and nan, which are doubles but no position, hence the finiteness test.
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
    throw ScenarioError(head + ": key '" + key + "': expected [x, y] in mm");
  return {*x, *y};
}

// The run: its name, program, wiring, limits and target.
void read_run(StrictTable& top, Scenario& s, const std::string& path) {
  s.name = top.text("name", fs::path(path).stem().string());
  // Also covers the default taken from the path: "runs/patrol.toml" gives "patrol" and passes.
  // Refusing separators and a leading dot keeps names such as "../x" from leading to another
  // folder.
  if (s.name.empty() || s.name.find_first_of("/\\") != std::string::npos || s.name[0] == '.')
    top.fail("name", "must be a plain name (it names the output folder)");
  s.description = top.text("description", "");
  s.program = top.text("program", s.program);
  if (s.program.empty()) top.fail("program", "must not be empty");
  if (top.has("wheels")) {
    std::string w = top.text("wheels");
    if (w == "mission")
      s.wheels = Wiring::Mission;
    else if (w == "legacy")
      s.wheels = Wiring::Legacy;
    else
      top.fail("wheels", "'" + w + "' is not 'mission' or 'legacy'");
  }
  s.time_limit = top.non_negative("time_limit", s.time_limit);
  s.idle_stop = top.non_negative("idle_stop", s.idle_stop);
  s.target_colour = top.text("target_colour", s.target_colour);
}

void read_course(StrictTable& top, Scenario& s) {
  auto course = top.table("course");
  if (!course) top.fail("course", "missing (a table with 'file' or 'csv')");
  bool has_file = course->has("file"), has_csv = course->has("csv");
  // Equal flags mean both keys were given or neither.
  if (has_file == has_csv) course->fail("file", "give exactly one of 'file' and 'csv'");
  if (has_file) {
    std::string rel = course->text("file");
    // Beside the file that names it (a base file's course is beside the base).
    fs::path p = fs::path(course->file_of("file")).parent_path() / rel;
    std::error_code ec;
    std::optional<std::string> csv;
    // The error_code overload reports a missing path as false instead of throwing, so a directory
    // and an absent file both end in the message below.
    if (fs::is_regular_file(p, ec)) csv = read_file(p.string());
    if (!csv) course->fail("file", "cannot read " + p.string());
    s.course_file = p.lexically_normal().string();
    s.course_csv = *csv;
  } else {
    s.course_csv = course->text("csv");
  }
  std::vector<Course::LineNote> notes;
  // Parsed here only for the notes on skipped or partly read lines; the text itself is what the
  // scenario keeps, and check_start parses it again.
  Course::parse(s.course_csv, &notes);
  for (const Course::LineNote& n : notes)
    s.warnings.push_back((has_file ? "course " + s.course_file + ":" + std::to_string(n.line)
                                   : course->head("csv") + ": key 'course.csv': line " +
                                         std::to_string(n.line)) +
                         ": " + n.what + " (by the simulator and the programs alike)");
  course->no_others();
}

// Where the robot starts and where the thief lies.
void read_places(StrictTable& top, Scenario& s) {
  // Without this table the default robot's pose stands. With it, x and y are required and only the
  // heading may be left out.
  if (auto start = top.table("start")) {
    s.start.x = start->number("x");
    s.start.y = start->number("y");
    s.start.heading = start->number("heading", s.start.heading);
    start->no_others();
  }

  if (auto ball = top.table("ball")) {
    Thief b;
    b.x = ball->number("x");
    b.y = ball->number("y");
    // The ball defaults to the first letter of the target colour, "blue" giving "b", or to red
    // when that is empty. A target starting with another letter makes an explicit 'colour'
    // necessary.
    std::string c =
        ball->text("colour", std::string(1, s.target_colour.empty() ? 'r' : s.target_colour[0]));
    if (c == "r" || c == "red")
      b.colour = 'r';
    else if (c == "b" || c == "blue")
      b.colour = 'b';
    else
      ball->fail("colour", "'" + c + "' is not red or blue");
    b.flee_mm = ball->non_negative("flee_mm", 0.0);
    if (const toml::array* places = ball->array("hideouts")) {
      // Errors count places from 1, so the first bad entry reads "hideouts[1]".
      for (size_t i = 0; i < places->size(); ++i)
        b.hideouts.push_back(
            point((*places)[i], ball->name("hideouts") + "[" + std::to_string(i + 1) + "]",
                  ball->head("hideouts")));
    }
    ball->no_others();
    s.ball = b;
  }
  // Runs even when no start was given, since the default pose may hit a wall of this course. It
  // needs the course text and the ball already stored in s.
  check_start(s, top.head("start"));
}

// The controllers' latency and the noise.
void read_noise(StrictTable& top, Scenario& s) {
  if (auto c = top.table("controllers")) {
    s.latency_ms = c->non_negative("latency_ms", s.latency_ms);
    if (s.latency_ms > 40) c->fail("latency_ms", "must be at most 40 (the programs wait 50 ms)");
    c->no_others();
  }

  if (auto n = top.table("noise")) {
    s.wheel_slip = n->non_negative("wheel_slip", s.wheel_slip);
    if (s.wheel_slip > 0.5) n->fail("wheel_slip", "must be at most 0.5");
    s.compass_noise_deg = n->non_negative("compass_deg", s.compass_noise_deg);
    if (s.compass_noise_deg > 45) n->fail("compass_deg", "must be at most 45");
    double seed = n->non_negative("seed", 1.0);
    // Up to 9e15, just under 2^53, a double holds each whole number exactly, so the cast below
    // loses nothing.
    if (seed != std::floor(seed) || seed > 9e15) n->fail("seed", "expected a whole number");
    s.seed = static_cast<uint64_t>(seed);
    n->no_others();
  }
}

// The operator's script and the faults.
void read_script(StrictTable& top, Scenario& s) {
  // File order is kept because each 'after' is counted from the previous step's match.
  for (StrictTable& t : top.tables("operator")) {
    OperatorStep step;
    step.when = moment(t, "at");
    step.text = t.text("text", "\n");
    t.no_others();
    s.operator_script.push_back(step);
  }

  for (StrictTable& t : top.tables("fault")) {
    ScenarioFault f;
    f.device = fault_device(t);
    // The device comes first: it decides which kinds are allowed and which is the default.
    f.kind = fault_kind(t, f.device);
    f.from = moment(t, "from");
    f.until = t.text("until", "");
    // 'to' may be left out only when 'until' ends the fault; f.to then stays 0, meaning no timed
    // end.
    if (f.until.empty() || t.has("to")) {
      f.to = t.non_negative("to");
      // Both times count from the same anchor, so 'to' is not a duration: from = 2, to = 6 with
      // after = "ready" starts 2 s after the text and lasts 4 s. Equal values are refused.
      if (f.to <= f.from.at) t.fail("to", "must come after 'from'");
    }
    t.no_others();
    s.faults.push_back(f);
  }
}

void read_plan(StrictTable& top, Scenario& s) {
  if (auto plan = top.table("plan")) {
    if (const toml::array* pts = plan->array("points")) {
      for (size_t i = 0; i < pts->size(); ++i)
        s.planned.push_back(
            point((*pts)[i], plan->name("points") + "[" + std::to_string(i + 1) + "]",
                  plan->head("points")));
    }
    // Read only when present, because 0 is a real heading and must stay distinct from unset.
    if (plan->has("end_heading")) s.planned_end_heading = plan->number("end_heading");
    s.plan_tolerance_mm = plan->non_negative("tolerance_mm", s.plan_tolerance_mm);
    // Likewise max_contacts = 0 allows no contact, while leaving it out means contacts do not
    // count.
    if (plan->has("max_contacts")) s.plan_max_contacts = plan->whole("max_contacts", 0);
    for (StrictTable& t : plan->tables("photo")) {
      PlannedPhoto p;
      p.number = t.whole("number");
      p.x = t.number("x");
      p.y = t.number("y");
      t.no_others();
      s.planned_photos.push_back(p);
    }
    plan->no_others();
  }
}

// The order matters: read_places takes the ball's default colour from read_run and checks the
// start against the course from read_course. The check for unknown keys comes last, after each
// section has asked for its own.
Scenario build(const toml::table& root, const std::string& path, const StrictTable::Given& given) {
  Scenario s;
  s.path = path;
  StrictTable top(root, "", "scenario", path, &given);
  read_run(top, s, path);
  read_course(top, s);
  read_places(top, s);
  read_noise(top, s);
  read_script(top, s);
  read_plan(top, s);
  top.no_others();
  return s;
}

}  // namespace

Scenario parse_scenario(const std::string& text, const std::string& path,
                        const std::vector<std::string>& sets) {
  // Filled by layered_table, then handed to build. A set such as start.x=2300 is stored as the
  // text "2300", and its key in here lets it be read as a number.
  StrictTable::Given given;
  toml::table root = layered_table(text, path, sets, given);
  return build(root, path, given);
}

Scenario load_scenario(const std::string& path, const std::vector<std::string>& sets) {
  std::error_code ec;
  std::optional<std::string> text;
  if (fs::is_regular_file(path, ec)) text = read_file(path);
  if (!text) throw ScenarioError("scenario " + path + ": cannot read the file");
  return parse_scenario(*text, path, sets);
}

}  // namespace sim
