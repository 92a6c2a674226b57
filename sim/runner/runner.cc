#include "sim/runner/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "sim/devices/device_log.h"
#include "sim/sandbox/sandbox.h"
#include "sim/tools/tool_calls.h"
#include "sim/world/robot.h"

namespace sim {

namespace {

std::string thief_place(double x, double y) {
  char text[64];
  std::snprintf(text, sizeof text, "ran to (%.0f, %.0f)", x, y);
  return text;
}

using namespace std::chrono_literals;

constexpr auto kLoop = 20ms;
constexpr int64_t kProgressTerminalUs = 200'000;
constexpr int64_t kProgressPlainUs = 10'000'000;
// A wheel turning slower than this (counts per 100 ms) stands still.
constexpr double kIdleSpeed = 0.05;
constexpr double kMovingSpeed = 1.0;

// Programs of the older generation open /dev/kebO0 as their left wheel.
bool legacy_program(const std::string& program) {
  static const std::set<std::string> legacy = {"controller_program",  "run_bench",
                                               "modulated_run_bench", "stop_bench",
                                               "motor_prime_bench",   "motor_bench"};
  std::string base =
      program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
  return legacy.count(base) > 0;
}

// A plain name is a program under build/bin, or a test program under
// build/test-bin (the behaviours' own programs).
std::string program_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  std::string bin = Sandbox::bin_dir() + "/" + program;
  if (::access(bin.c_str(), X_OK) == 0) return bin;
  std::string test =
      (std::filesystem::path(Sandbox::bin_dir()).parent_path() / "test-bin" / program).string();
  if (::access(test.c_str(), X_OK) == 0) return test;
  return bin;
}

SimRobotConfig robot_config(const Scenario& s, const std::string& program) {
  SimRobotConfig cfg;
  cfg.course_csv = s.course_csv;
  cfg.start = {.x = s.start.x, .y = s.start.y, .heading = s.start.heading};
  if (s.ball) {
    Ball b;
    b.x = s.ball->x;
    b.y = s.ball->y;
    b.colour = s.ball->colour;
    cfg.ball = b;
    cfg.thief_flee_mm = s.ball->flee_mm;
    for (const auto& h : s.ball->hideouts) cfg.thief_hideouts.push_back({h.x, h.y});
  }
  cfg.target_colour = s.target_colour.empty() ? '\n' : s.target_colour[0];
  cfg.wiring = legacy_program(program) ? Wiring::Legacy : Wiring::Mission;
  cfg.reply_latency_us = static_cast<int64_t>(std::llround(s.latency_ms * 1000));
  cfg.wheel_slip = s.wheel_slip;
  cfg.seed = s.seed;
  cfg.compass.noise_deg = s.compass_noise_deg;
  cfg.compass.seed = s.seed;
  return cfg;
}

// When something of the script is due: at a time, or once a text has
// appeared on the program's output (then `at` counts from there).
struct Trigger {
  ScenarioMoment when;
  size_t search_from = 0;
  double anchor = -1;    // seconds; -1 until the text has appeared
  size_t match_end = 0;  // where the text ended in the output

  // Returns true once due; `seen` is all the output so far.
  bool due(double t, const std::string& seen) {
    if (anchor < 0) {
      if (when.after.empty()) {
        anchor = 0;
        match_end = search_from;
      } else {
        size_t at = seen.find(when.after, search_from);
        if (at == std::string::npos) return false;
        anchor = t;
        match_end = at + when.after.size();
      }
    }
    return t >= anchor + when.at;
  }
};

class Faults {
 public:
  Faults(SimRobot& robot, Sandbox& box) : robot_(robot), box_(box) {}

  void set(const ScenarioFault& f, bool on) {
    switch (f.device) {
      case FaultDevice::I2cBoard: {
        I2cBoard& b = robot_.i2c_board();
        if (f.kind == FaultKind::Silent) {
          b.set_silent(on);
        } else if (on) {
          box_.remove(SimRobot::kI2cPath);
          b.set_silent(true);
          b.hang_up();
        } else {
          b.set_silent(false);
          box_.attach(SimRobot::kI2cPath, b);
        }
        break;
      }
      case FaultDevice::UltrasonicBoard: {
        UltrasonicBoard& b = robot_.ultrasonic_board();
        b.set_fault(on ? UltrasonicBoard::Fault::Silent : UltrasonicBoard::Fault::None);
        plug(f, on, SimRobot::kUltrasonicPath, b);
        break;
      }
      case FaultDevice::ContactBoard: {
        ContactBoard& b = robot_.contact_board();
        b.set_fault(on ? ContactBoard::Fault::Silent : ContactBoard::Fault::None);
        plug(f, on, SimRobot::kContactPath, b);
        break;
      }
      case FaultDevice::LeftMotor:
      case FaultDevice::RightMotor: {
        MotorController& m = f.device == FaultDevice::LeftMotor ? robot_.left() : robot_.right();
        m.set_fault(on ? MotorController::Fault::NoReply : MotorController::Fault::None);
        plug(f, on, &m == &robot_.kebo0() ? SimRobot::kMotor0Path : SimRobot::kMotor1Path, m);
        break;
      }
      case FaultDevice::Camera:
        if (f.kind == FaultKind::Hanging)
          box_.set_tool_fault("camera_hang", on);
        else if (Camera* c = robot_.camera())
          c->set_failing(on);
        break;
      case FaultDevice::Disk:
        box_.set_tool_fault("disk_full", on);
        break;
    }
  }

 private:
  // An unplugged device's file vanishes and its line goes dead; plugged in
  // again, the file leads to a fresh line.
  void plug(const ScenarioFault& f, bool on, const char* path, PtyDevice& device) {
    if (f.kind != FaultKind::Unplugged) return;
    if (on) {
      box_.remove(path);
      device.hang_up_terminal();
    } else {
      box_.attach(path, device);
    }
  }

  SimRobot& robot_;
  Sandbox& box_;
};

bool treasure(const std::string& name) {
  return name.rfind("treasure_", 0) == 0;
}

class Progress {
 public:
  explicit Progress(const RunOptions& o) : o_(o) {}

  // `at_line_start`: the terminal's cursor is at the start of a line (no
  // half-printed line of the program's would be overwritten).
  void show(int64_t now, double t, const Pose& p, int contacts, int photos, int treasures,
            bool at_line_start) {
    if (!o_.progress) return;
    int64_t every = o_.progress_is_terminal ? kProgressTerminalUs : kProgressPlainUs;
    if (last_ >= 0 && now - last_ < every) return;
    if (o_.progress_is_terminal && !at_line_start) return;
    last_ = now;
    char line[200];
    std::snprintf(
        line, sizeof line,
        "t %6.1f s  x %6.0f  y %6.0f  heading %5.1f  contacts %d  photos %d (treasure %d)", t, p.x,
        p.y, p.heading, contacts, photos, treasures);
    if (o_.progress_is_terminal) {
      std::fprintf(o_.progress, "\r\033[K%s", line);
      shown_ = true;
    } else {
      std::fprintf(o_.progress, "%s\n", line);
    }
    std::fflush(o_.progress);
  }
  // Takes the line away before something else is printed on the terminal.
  void clear() {
    if (!shown_) return;
    std::fprintf(o_.progress, "\r\033[K");
    std::fflush(o_.progress);
    shown_ = false;
  }
  void done() {
    if (shown_) std::fprintf(o_.progress, "\n");
    shown_ = false;
  }

 private:
  const RunOptions& o_;
  int64_t last_ = -1;
  bool shown_ = false;
};

}  // namespace

RunRecord run_scenario(const Scenario& scenario, const RunOptions& options) {
  RunRecord rec;
  rec.scenario = scenario.name;
  rec.program = options.program.empty() ? scenario.program : options.program;

  SimRobot robot(robot_config(scenario, rec.program));
  Sandbox box;
  robot.attach(box);
  // Written as the scenario has it, even when it is no single letter.
  box.write_file("target_color.txt", scenario.target_colour + "\n");
  box.keep_input_open();

  const Course course = robot.world().course();  // a copy: walls() refers into it
  for (const auto& w : course.walls()) rec.walls.push_back({w.x0, w.y0, w.x1, w.y1});

  std::vector<Trigger> steps;
  for (const auto& s : scenario.operator_script) steps.push_back({s.when});
  size_t next_step = 0;
  struct FaultState {
    ScenarioFault fault;
    Trigger begin;
    int phase = 0;        // 0 waiting, 1 on, 2 over
    size_t began_at = 0;  // output seen when it began
  };
  std::vector<FaultState> faults;
  for (const auto& f : scenario.faults) faults.push_back({f, {f.from}});
  Faults switcher(robot, box);

  struct Note {
    double t;
    std::string kind, detail;
  };
  std::vector<Note> notes;

  const int64_t t0 = now_us();
  const double epoch0 =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  box.start(program_path(rec.program));

  Progress progress(options);
  std::string seen;
  bool at_line_start = true;
  bool moved = false;
  int64_t idle_since = -1;
  bool stdin_open = options.interactive;
  if (stdin_open) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);

  for (;;) {
    int64_t now = now_us();
    double t = (now - t0) / 1e6;

    std::string fresh = box.combined_output(seen.size());
    if (!fresh.empty()) {
      seen += fresh;
      rec.output_marks.push_back({seen.size(), t});
      if (options.echo || options.interactive) {
        progress.clear();
        std::fwrite(fresh.data(), 1, fresh.size(), stdout);
        std::fflush(stdout);
        at_line_start = fresh.back() == '\n';
      }
    }

    while (next_step < steps.size()) {
      Trigger& tr = steps[next_step];
      if (!tr.due(t, seen)) break;
      const std::string& text = scenario.operator_script[next_step].text;
      box.write_input(text);
      notes.push_back({t, "input", text});
      ++next_step;
      if (next_step < steps.size()) steps[next_step].search_from = tr.match_end;
    }

    for (auto& f : faults) {
      if (f.phase == 0 && f.begin.due(t, seen)) {
        switcher.set(f.fault, true);
        f.phase = 1;
        f.began_at = seen.size();
        notes.push_back(
            {t, "fault",
             std::string(to_string(f.fault.device)) + " " + to_string(f.fault.kind) + " begin"});
      } else if (f.phase == 1 && ((f.fault.to > 0 && t >= f.begin.anchor + f.fault.to) ||
                                  (!f.fault.until.empty() &&
                                   seen.find(f.fault.until, f.began_at) != std::string::npos))) {
        switcher.set(f.fault, false);
        f.phase = 2;
        notes.push_back(
            {t, "fault",
             std::string(to_string(f.fault.device)) + " " + to_string(f.fault.kind) + " end"});
      }
    }

    if (stdin_open) {
      char buf[512];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n > 0) {
        std::string text(buf, static_cast<size_t>(n));
        box.write_input(text);
        notes.push_back({t, "input", text});
        at_line_start = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        stdin_open = false;
      }
    }

    WheelModel l = robot.left().wheel(), r = robot.right().wheel();
    if (std::fabs(l.speed) > kMovingSpeed || std::fabs(r.speed) > kMovingSpeed) moved = true;
    bool idle = std::fabs(l.speed) < kIdleSpeed && std::fabs(r.speed) < kIdleSpeed;
    if (!moved || !idle)
      idle_since = -1;
    else if (idle_since < 0)
      idle_since = now;

    if (options.progress) {
      int contacts = 0, photos = 0, treasures = 0;
      for (const auto& c : robot.contacts()) contacts += c.pressed;
      for (const auto& p : robot.photos()) {
        ++photos;
        treasures += treasure(p.name);
      }
      progress.show(now, t, robot.world().pose(), contacts, photos, treasures, at_line_start);
    }

    if (!box.running()) {
      rec.stop_reason = "the program ended";
      break;
    }
    if (options.interrupt && options.interrupt->load()) {
      rec.stop_reason = "interrupted";
      break;
    }
    if (t >= scenario.time_limit) {
      char why[80];
      std::snprintf(why, sizeof why, "time limit of %.0f s reached", scenario.time_limit);
      rec.stop_reason = why;
      break;
    }
    if (idle_since >= 0 && (now - idle_since) / 1e6 >= scenario.idle_stop &&
        next_step >= steps.size()) {
      char why[80];
      std::snprintf(why, sizeof why, "motors idle for %.0f s after driving", scenario.idle_stop);
      rec.stop_reason = why;
      break;
    }
    std::this_thread::sleep_for(kLoop);
  }
  progress.done();
  if (options.interactive) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) & ~O_NONBLOCK);

  bool ended_by_itself = !box.running();
  if (!ended_by_itself) box.signal(SIGTERM);
  RunResult result = box.wait(3s);
  int64_t t_end = now_us();
  rec.duration = (t_end - t0) / 1e6;
  rec.out = result.out;
  rec.err = result.err;
  rec.output = box.combined_output();
  if (rec.output.size() > seen.size())
    rec.output_marks.push_back({rec.output.size(), rec.duration});
  if (ended_by_itself) {
    rec.status = result.status;
    rec.stop_reason += result.signaled ? " (killed by a signal)" : "";
  }

  for (const auto& s : robot.trace())
    rec.path.push_back({(s.t_us - t0) / 1e6, s.pose.x, s.pose.y, s.pose.heading});

  auto add = [&](double t, const std::string& kind, const std::string& detail) {
    PathPoint p = pose_at(rec.path, t);
    rec.events.push_back({t, kind, detail, p.x, p.y, p.heading});
  };
  for (const auto& c : robot.contacts()) {
    if (!c.pressed) continue;
    rec.events.push_back({(c.t_us - t0) / 1e6, "contact",
                          std::string(bumper_name(c.bumper)) + (c.ball ? " ball" : ""), c.pose.x,
                          c.pose.y, c.pose.heading});
  }
  for (const auto& p : robot.photos())
    rec.events.push_back({(p.t_us - t0) / 1e6, "photo", p.name + (p.ok ? "" : " (camera failing)"),
                          p.pose.x, p.pose.y, p.pose.heading});
  for (const auto& r : robot.thief_runs())
    add((r.t_us - t0) / 1e6, "thief", thief_place(r.x, r.y));
  for (const auto& call : parse_tool_calls(box.tools_log())) {
    const std::string prefix = "python sshsample.py ";
    if (call.command.rfind(prefix, 0) != 0) continue;
    add(call.t - epoch0, "upload", call.command.substr(prefix.size()) + " " + call.result);
  }
  for (const auto& n : notes) add(n.t, n.kind, n.detail);
  std::stable_sort(rec.events.begin(), rec.events.end(),
                   [](const RunEvent& a, const RunEvent& b) { return a.t < b.t; });

  World::Lateness late = robot.lateness();
  rec.lateness.updates = late.updates;
  rec.lateness.mean_ms = late.mean_us / 1000.0;
  rec.lateness.p99_ms = late.p99_us / 1000.0;
  rec.lateness.max_ms = late.max_us / 1000.0;
  return rec;
}

}  // namespace sim
