/*
 * Turns the TOML text of a scenario into a Scenario and refuses whatever it does not understand,
 * with a ScenarioError that names the file and the place. load_scenario reads the file and hands
 * its text to parse_scenario, which parses it and passes the root table to build. There the read_
 * functions go through one shared Table in turn, filling the Scenario and marking the keys they
 * ask for. Their order matters: read_places takes the ball's default colour from the target colour
 * that read_run has set. The to_string functions at the end give back the words that fault_device
 * and fault_kind accept.
 */
#include "sim/scenario/scenario.h"

#include <toml++/toml.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace sim {

namespace {

// Reads one table, remembering which keys were taken so that the rest can
// be refused: a misspelt key is an error, not a silent default.
class Table {
 public:
  // The table and the file name are kept by reference, so both must outlive this object. Tables
  // made from it refer to the same two sources, not to their parent, and may outlive the parent.
  Table(const toml::table& t, std::string prefix, const std::string& file)
      : t_(t), prefix_(std::move(prefix)), file_(file) {}

  // Reports the key with its full path: 'x' in the table "start" appears as 'start.x'.
  [[noreturn]] void fail(const std::string& key, const std::string& what) const {
    throw ScenarioError("scenario " + file_ + ": key '" + name(key) + "': " + what);
  }
  std::string name(const std::string& key) const { return prefix_ + key; }
  // Asking is enough to make a key known, whether it is present or not, so no_others no longer
  // refuses it.
  bool has(const std::string& key) {
    seen_.insert(key);
    return t_.contains(key);
  }
  // The typed readers below all fetch through here, which is what marks their keys as seen. Null
  // when the key is missing.
  const toml::node* node(const std::string& key) {
    seen_.insert(key);
    return t_.get(key);
  }

  double number(const std::string& key, std::optional<double> fallback = std::nullopt) {
    const toml::node* n = node(key);
    if (!n) {
      if (fallback) return *fallback;
      fail(key, "missing (a number)");
    }
    double v;
    // value_exact converts nothing, so integers need a try of their own: both 5 and 5.0 are
    // accepted, the string "5" is not.
    if (auto i = n->value_exact<int64_t>())
      v = static_cast<double>(*i);
    else if (auto d = n->value_exact<double>())
      v = *d;
    else
      fail(key, std::string("expected a number, got ") + type_name(*n));
    // TOML can write inf and nan, which would slip through range checks such as v < 0.
    if (!std::isfinite(v)) fail(key, "expected a finite number");
    return v;
  }
  double non_negative(const std::string& key, std::optional<double> fallback = std::nullopt) {
    double v = number(key, fallback);
    if (v < 0) fail(key, "must not be negative");
    return v;
  }
  // The value is read as a double, so 3.0 passes and 2.5 does not. The limits of 1e9 either way
  // keep the cast within a 32-bit int.
  int whole(const std::string& key, double least = -1e9) {
    double n = number(key);
    if (n != std::floor(n) || n > 1e9) fail(key, "expected a whole number");
    if (n < least) fail(key, least == 0 ? "must not be negative" : "too small");
    return static_cast<int>(n);
  }
  std::string text(const std::string& key, std::optional<std::string> fallback = std::nullopt) {
    const toml::node* n = node(key);
    if (!n) {
      if (fallback) return *fallback;
      fail(key, "missing (a string)");
    }
    auto s = n->value_exact<std::string>();
    if (!s) fail(key, std::string("expected a string, got ") + type_name(*n));
    return *s;
  }
  // A missing table is no error here; the caller decides. The result has its own set of seen keys,
  // so it needs its own call of no_others.
  std::optional<Table> table(const std::string& key) {
    const toml::node* n = node(key);
    if (!n) return std::nullopt;
    if (!n->is_table()) fail(key, std::string("expected a table, got ") + type_name(*n));
    return Table(*n->as_table(), name(key) + ".", file_);
  }
  // An array of tables ([[key]]); each element comes with its own prefix.
  std::vector<Table> tables(const std::string& key) {
    std::vector<Table> out;
    const toml::node* n = node(key);
    if (!n) return out;
    const toml::array* a = n->as_array();
    if (!a) fail(key, std::string("expected an array of tables, got ") + type_name(*n));
    for (size_t i = 0; i < a->size(); ++i) {
      const toml::table* e = (*a)[i].as_table();
      // Elements count from 1 in messages: a bad device in the second [[fault]] is reported as
      // 'fault[2].device'.
      std::string item = name(key) + "[" + std::to_string(i + 1) + "]";
      // Thrown directly because item already holds the full path; fail would put the prefix in
      // front again.
      if (!e) throw ScenarioError("scenario " + file_ + ": key '" + item + "': expected a table");
      out.emplace_back(*e, item + ".", file_);
    }
    return out;
  }
  // Only the array itself is checked; its elements are left to the caller, which passes them to
  // point.
  const toml::array* array(const std::string& key) {
    const toml::node* n = node(key);
    if (!n) return nullptr;
    if (!n->is_array()) fail(key, std::string("expected an array, got ") + type_name(*n));
    return n->as_array();
  }

  // Every key of the table must have been asked for.
  void no_others() const {
    // Call this after the last read of the table, or keys still to be read are refused. A nested
    // table counts as one key here; its contents are covered by its own call.
    for (const auto& [k, v] : t_) {
      std::string key(k.str());
      if (!seen_.count(key)) fail(key, "unknown key");
    }
  }

 private:
  static const char* type_name(const toml::node& n) {
    switch (n.type()) {
      case toml::node_type::table:
        return "a table";
      case toml::node_type::array:
        return "an array";
      case toml::node_type::string:
        return "a string";
      case toml::node_type::integer:
        return "an integer";
      case toml::node_type::floating_point:
        return "a number";
      case toml::node_type::boolean:
        return "a boolean";
      default:
        return "a date or time";
    }
  }

  const toml::table& t_;
  std::string prefix_;
  const std::string& file_;
  // Names asked for so far, including those the table does not have.
  std::set<std::string> seen_;
};

ScenarioMoment moment(Table& t, const std::string& at_key) {
  ScenarioMoment m;
  m.after = t.text("after", "");
  m.at = t.non_negative(at_key, 0.0);
  // The value alone cannot tell a missing time from an explicit 0, so presence is tested: at = 0
  // is valid. An empty 'after' counts as not given, and with 'after' alone the time is 0.
  if (m.after.empty() && !t.has(at_key))
    t.fail(at_key, "missing: give '" + at_key + "', 'after' or both");
  return m;
}

FaultDevice fault_device(Table& t) {
  static const std::pair<const char*, FaultDevice> names[] = {
      {"i2c", FaultDevice::I2cBoard},
      {"ultrasonic", FaultDevice::UltrasonicBoard},
      {"contact", FaultDevice::ContactBoard},
      {"left_motor", FaultDevice::LeftMotor},
      {"right_motor", FaultDevice::RightMotor},
      {"camera", FaultDevice::Camera},
      {"disk", FaultDevice::Disk},
  };
  std::string s = t.text("device");
  for (const auto& [n, d] : names)
    if (s == n) return d;
  // This list is written by hand and must follow the names above, as must to_string.
  t.fail("device", "'" + s +
                       "' is not one of i2c, ultrasonic, contact, left_motor, right_motor, "
                       "camera, disk");
}

// The device must be known first, as it decides both the default and the allowed kinds: without
// 'kind' a camera is failing, a disk full, and any other device unplugged.
FaultKind fault_kind(Table& t, FaultDevice device) {
  std::string s = t.text("kind", device == FaultDevice::Camera ? "failing"
                                 : device == FaultDevice::Disk ? "full"
                                                               : "unplugged");
  if (device == FaultDevice::Camera) {
    if (s == "failing") return FaultKind::Failing;
    if (s == "hanging") return FaultKind::Hanging;
    t.fail("kind", "the camera can only be 'failing' or 'hanging'");
  }
  if (device == FaultDevice::Disk) {
    if (s != "full") t.fail("kind", "the disk can only be 'full'");
    return FaultKind::Full;
  }
  if (s == "unplugged") return FaultKind::Unplugged;
  if (s == "silent") return FaultKind::Silent;
  t.fail("kind", "'" + s + "' is not 'unplugged' or 'silent'");
}

// Key and file come as arguments because an array element is not a key of a Table, whose fail
// could name it.
Point point(const toml::node& n, const std::string& key, const std::string& file) {
  const toml::array* a = n.as_array();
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
  // One check covers every bad shape, since x and y stay empty for a non-array or a wrong length:
  // [100, 250.5] passes, while [100] and ["a", 2] do not.
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
    throw ScenarioError("scenario " + file + ": key '" + key + "': expected [x, y] in mm");
  return {*x, *y};
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return {};
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The run: its name, program, wiring, limits and target.
void read_run(Table& top, Scenario& s, const std::string& path) {
  // Without a name the file's own serves: "runs/left_turn.toml" gives "left_turn". It must pass
  // the same check as a given one.
  s.name = top.text("name", fs::path(path).stem().string());
  // Separators would make the name a path, and the test for a leading dot also shuts out "." and
  // "..".
  if (s.name.empty() || s.name.find_first_of("/\\") != std::string::npos || s.name[0] == '.')
    top.fail("name", "must be a plain name (it names the output folder)");
  s.description = top.text("description", "");
  // The fallback is the value the field already has, so the defaults are those of Scenario; the
  // limits and the target colour below work the same way.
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

void read_course(Table& top, Scenario& s, const std::string& path) {
  auto course = top.table("course");
  if (!course) top.fail("course", "missing (a table with 'file' or 'csv')");
  bool has_file = course->has("file"), has_csv = course->has("csv");
  // Equal means both or neither.
  if (has_file == has_csv) course->fail("file", "give exactly one of 'file' and 'csv'");
  if (has_file) {
    std::string rel = course->text("file");
    // Relative to the scenario's folder, not to the current directory: "../c.csv" in "a/b.toml"
    // becomes "c.csv" once normalised. An absolute path is taken as it is.
    fs::path p = fs::path(path).parent_path() / rel;
    // With an error code a missing file gives false instead of a filesystem exception, so the
    // message can name the key.
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) course->fail("file", "cannot read " + p.string());
    s.course_file = p.lexically_normal().string();
    s.course_csv = read_file(p);
  } else {
    s.course_csv = course->text("csv");
  }
  course->no_others();
}

// Where the robot starts and where the thief lies.
void read_places(Table& top, Scenario& s, const std::string& path) {
  // The whole table may be left out, but once it is there x and y are required.
  if (auto start = top.table("start")) {
    s.start.x = start->number("x");
    s.start.y = start->number("y");
    s.start.heading = start->number("heading", 0.0);
    start->no_others();
  }

  if (auto ball = top.table("ball")) {
    Thief b;
    b.x = ball->number("x");
    b.y = ball->number("y");
    // The default is the first letter of the target colour, or 'r' when that is empty: "blue"
    // gives "b". A target such as "green" gives "g", which is refused below unless the ball names
    // its own colour.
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
      for (size_t i = 0; i < places->size(); ++i)
        b.hideouts.push_back(
            point((*places)[i], ball->name("hideouts") + "[" + std::to_string(i + 1) + "]", path));
    }
    ball->no_others();
    // Set only after the whole table has passed, so a scenario without one keeps the field as it
    // was.
    s.ball = b;
  }
}

// The controllers' latency and the noise.
void read_noise(Table& top, Scenario& s) {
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
    // The seed passes through a double, which holds whole numbers exactly up to 2^53, about
    // 9.007e15. The limit stays below that, so no accepted seed is rounded. The default of 1
    // applies only when the noise table is present.
    double seed = n->non_negative("seed", 1.0);
    if (seed != std::floor(seed) || seed > 9e15) n->fail("seed", "expected a whole number");
    s.seed = static_cast<uint64_t>(seed);
    n->no_others();
  }
}

// The operator's script and the faults.
void read_script(Table& top, Scenario& s) {
  for (Table& t : top.tables("operator")) {
    OperatorStep step;
    step.when = moment(t, "at");
    // A step without text sends a bare newline, as if only Enter were pressed.
    step.text = t.text("text", "\n");
    t.no_others();
    s.operator_script.push_back(step);
  }

  for (Table& t : top.tables("fault")) {
    ScenarioFault f;
    f.device = fault_device(t);
    f.kind = fault_kind(t, f.device);
    f.from = moment(t, "from");
    f.until = t.text("until", "");
    // A fault ends by 'until', 'to' or both. With neither, the read of 'to' has no fallback and
    // reports it missing.
    if (f.until.empty() || t.has("to")) {
      f.to = t.non_negative("to");
      // Equal times are refused too. When 'from' waits only for a text its time is 0, so 'to' must
      // then be above 0.
      if (f.to <= f.from.at) t.fail("to", "must come after 'from'");
    }
    t.no_others();
    s.faults.push_back(f);
  }
}

void read_plan(Table& top, Scenario& s, const std::string& path) {
  if (auto plan = top.table("plan")) {
    if (const toml::array* pts = plan->array("points")) {
      for (size_t i = 0; i < pts->size(); ++i)
        s.planned.push_back(
            point((*pts)[i], plan->name("points") + "[" + std::to_string(i + 1) + "]", path));
    }
    // Asked for with has first, because number without a fallback would make the key compulsory.
    if (plan->has("end_heading")) s.planned_end_heading = plan->number("end_heading");
    s.plan_tolerance_mm = plan->non_negative("tolerance_mm", s.plan_tolerance_mm);
    if (plan->has("max_contacts")) s.plan_max_contacts = plan->whole("max_contacts", 0);
    for (Table& t : plan->tables("photo")) {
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

Scenario build(const toml::table& root, const std::string& path) {
  Scenario s;
  s.path = path;
  // One Table serves all the readers, so that its seen keys add up across them.
  Table top(root, "", path);
  read_run(top, s, path);
  read_course(top, s, path);
  read_places(top, s, path);
  read_noise(top, s);
  read_script(top, s);
  read_plan(top, s, path);
  // Comes last: a key whose reader has not run yet would be called unknown.
  top.no_others();
  return s;
}

}  // namespace

// The path need not exist: it appears in messages, gives the default name and is the base for a
// relative course file.
Scenario parse_scenario(const std::string& text, const std::string& path) {
  // Must live until build returns, as the Tables refer into it.
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    throw ScenarioError("scenario " + path + ":" + std::to_string(where.line) + ":" +
                        std::to_string(where.column) + ": " + std::string(e.description()));
  }
  return build(root, path);
}

Scenario load_scenario(const std::string& path) {
  std::error_code ec;
  // Also refuses a folder, which an ifstream on Linux can open without complaint.
  if (!fs::is_regular_file(path, ec))
    throw ScenarioError("scenario " + path + ": cannot read the file");
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  // Catches a file that could not be opened, for example for lack of permission. An empty file
  // passes and is refused later for its missing course.
  if (!f && !f.eof()) throw ScenarioError("scenario " + path + ": cannot read the file");
  return parse_scenario(ss.str(), path);
}

// There is no default case, so compilers can warn when a new device has no word here.
const char* to_string(FaultDevice d) {
  switch (d) {
    case FaultDevice::I2cBoard:
      return "i2c";
    case FaultDevice::UltrasonicBoard:
      return "ultrasonic";
    case FaultDevice::ContactBoard:
      return "contact";
    case FaultDevice::LeftMotor:
      return "left_motor";
    case FaultDevice::RightMotor:
      return "right_motor";
    case FaultDevice::Camera:
      return "camera";
    case FaultDevice::Disk:
      return "disk";
  }
  return "?";
}

const char* to_string(FaultKind k) {
  switch (k) {
    case FaultKind::Unplugged:
      return "unplugged";
    case FaultKind::Silent:
      return "silent";
    case FaultKind::Failing:
      return "failing";
    case FaultKind::Hanging:
      return "hanging";
    case FaultKind::Full:
      return "full";
  }
  return "?";
}

}  // namespace sim
