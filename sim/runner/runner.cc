#include "sim/runner/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "sim/clock/clock.h"
#include "sim/devices/device_log.h"
#include "sim/runner/find_program.h"
#include "sim/runner/pace.h"
#include "sim/runner/terminal_lines.h"
#include "sim/sandbox/sandbox.h"
#include "sim/tools/tool_calls.h"
#include "sim/world/robot.h"

namespace sim {

namespace {

using namespace std::chrono_literals;

constexpr auto kLoop = 20ms;
constexpr double kProgressTerminalS = 0.2;
constexpr double kProgressPlainS = 10;
// A wheel turning slower than this (counts per 100 ms) stands still.
constexpr double kIdleSpeed = 0.05;
constexpr double kMovingSpeed = 1.0;
// A line the program leaves without its end is shown after this long.
constexpr double kHoldPartialS = 0.3;
// Quiet this long before the robot drives: the program waits for input.
// Above robot_mission's 3 s looks at the heading after "waiting".
constexpr double kInputWaitS = 4;

SimRobotConfig robot_config(const Scenario& s, const std::string& program) {
  SimRobotConfig cfg;
  cfg.course_csv = s.course_csv;
  cfg.start = s.start;
  cfg.ball = s.ball;
  cfg.target_colour = s.target_colour;
  cfg.wiring = s.wheels ? *s.wheels : wiring_of(program);
  cfg.reply_latency_us = static_cast<int64_t>(std::llround(s.latency_ms * 1000));
  cfg.wheel_slip = s.wheel_slip;
  cfg.seed = s.seed;
  cfg.compass.noise_deg = s.compass_noise_deg;
  cfg.compass.seed = s.seed;
  return cfg;
}

// The run's one clock: seconds since the program started. The world's and
// the devices' stamps (now_us()) and the stand-in commands' (wall-clock
// seconds) are read on it.
class RunClock {
 public:
  RunClock()
      : t0_us_(now_us()),
        epoch0_(Clock::get().simulated()
                    ? Clock::get().epoch_s() + static_cast<double>(t0_us_) / 1e6
                    : std::chrono::duration<double>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count()) {}
  double now() const { return at_us(now_us()); }
  int64_t now_us() const { return sim::now_us(); }
  double at_us(int64_t t_us) const { return (t_us - t0_us_) / 1e6; }
  double at_epoch(double seconds) const { return seconds - epoch0_; }

 private:
  int64_t t0_us_;
  double epoch0_;
};

// What the runner itself did, for the events.
struct Note {
  double t;
  EventKind kind;
  std::string detail;
};

bool treasure(const std::string& name) {
  return name.rfind("treasure_", 0) == 0;
}

// Columns of the terminal the progress goes to (80 when it cannot tell).
size_t terminal_columns(std::FILE* f) {
  struct winsize ws {};
  if (::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The live progress line (time, pose, contacts, photos), or that the program
// seems to wait for input.
class Progress {
 public:
  explicit Progress(const RunOptions& o) : o_(o) {}

  // `waiting`: the program's last line when it seems to wait for input.
  void show(double t, SimRobot& robot, const std::optional<std::string>& waiting) {
    if (!o_.progress) return;
    if (!o_.progress_is_terminal) {
      if (waiting && !told_waiting_) {
        std::fprintf(o_.progress, "robot-sim: t %.1f s: %s%s\n", t, kWaiting, waiting->c_str());
        std::fflush(o_.progress);
      }
      told_waiting_ = waiting.has_value();
    }
    if (waiting && o_.progress_is_terminal) {
      // Drawn again only when it changes: what the person types stays in view.
      std::string text = fit_width(kWaiting + *waiting, terminal_columns(o_.progress) - 1);
      if (shown_ && text == drawn_) return;
      std::fprintf(o_.progress, "\r\033[K%s", text.c_str());
      std::fflush(o_.progress);
      shown_ = true;
      drawn_ = text;
      return;
    }
    drawn_.clear();
    if (resting_ && o_.progress_is_terminal) return;
    double every = o_.progress_is_terminal ? kProgressTerminalS : kProgressPlainS;
    if (last_ >= 0 && t - last_ < every) return;
    last_ = t;
    char line[200];
    int contacts = 0, photos = 0, treasures = 0;
    for (const auto& c : robot.contacts()) contacts += c.pressed;
    for (const auto& p : robot.photos()) {
      ++photos;
      treasures += treasure(p.name);
    }
    Pose p = robot.world().pose();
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
  // After a hint the line rests (the program waits, the robot stands) until
  // the program says more or something is typed, so that what the person
  // types is not drawn over.
  void rest() {
    clear();
    resting_ = true;
  }
  void wake() { resting_ = false; }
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
  static constexpr const char* kWaiting = "program seems to wait for input; its last line: ";
  const RunOptions& o_;
  double last_ = -1;
  bool shown_ = false;
  bool resting_ = false;
  std::string drawn_;  // the wait notice on the terminal
  bool told_waiting_ = false;
};

// The program's output as it comes: kept whole, marked with when each piece
// appeared, and shown as whole lines when asked, with a hint at each prompt
// the program waits on and each line typed for it.
class OutputPump {
 public:
  OutputPump(const RunOptions& o, Progress& progress, RunRecord& rec)
      : o_(o), show_(o.echo || o.interactive), progress_(progress), rec_(rec) {
    for (const auto& h : o.hide) hide_.push_back(hide_pattern(h));
  }

  // Takes in what is new; a line left without its end is shown once it has
  // waited kHoldPartialS (or at the end, `all`).
  void pump(Sandbox& box, double t, bool all = false) {
    std::string fresh = box.combined_output(seen_.size());
    if (!fresh.empty()) {
      seen_ += fresh;
      rec_.output_marks.push_back({seen_.size(), t});
      for (const auto& line : lines_.add(fresh, t)) take(line, t);
    }
    if (auto part = lines_.overdue(t, all ? 0 : kHoldPartialS)) take(*part, t);
  }
  // Text typed for the program, by the person or by the operator script.
  void typed(const std::string& text, double t, bool by_script) {
    last_told_ = t;
    progress_.wake();
    if (!show_) return;
    if (by_script) {
      say("robot-sim: the operator script typed " + shown_typing(text));
      return;
    }
    typing_ += text;
    for (size_t end; (end = typing_.find('\n')) != std::string::npos; typing_.erase(0, end + 1))
      say("robot-sim: you typed " + shown_typing(typing_.substr(0, end + 1)));
  }
  const std::string& seen() const { return seen_; }
  // When the program last told something (its output but the ball finder's
  // per-picture lines and the hidden ones) or was typed for, and its last
  // line that was not blank.
  double last_told() const { return last_told_; }
  const std::string& last_line() const { return last_line_; }

 private:
  void take(const std::string& line, double t) {
    bool vision = is_vision_line(line);
    bool hidden = std::any_of(hide_.begin(), hide_.end(),
                              [&](const std::regex& r) { return std::regex_search(line, r); });
    if (!vision && !hidden) {
      last_told_ = t;
      if (line.find_first_not_of(" \t\r") != std::string::npos) last_line_ = line;
    }
    if (show_ && !hidden && !(vision && o_.quiet_vision)) say(line);
    if (vision || hidden) return;
    const char* hint = o_.interactive ? hint_for(line) : nullptr;
    if (hint) {
      say(std::string("robot-sim: ") + hint);
      progress_.rest();
    } else {
      progress_.wake();
    }
  }
  void say(const std::string& line) {
    progress_.clear();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  const RunOptions& o_;
  bool show_;
  Progress& progress_;
  RunRecord& rec_;
  std::vector<std::regex> hide_;
  std::string seen_;
  LineCutter lines_;
  std::string typing_;
  double last_told_ = 0;
  std::string last_line_;
};

// The program seems to wait for input when, before the wheels first turn,
// nothing has been typed and nothing told for kInputWaitS.
class InputWatch {
 public:
  std::optional<std::string> check(double t, SimRobot& robot, const OutputPump& output) {
    WheelModel l = robot.left().wheel(), r = robot.right().wheel();
    if (std::fabs(l.speed) > kMovingSpeed || std::fabs(r.speed) > kMovingSpeed) moved_ = true;
    if (moved_ || t - output.last_told() < kInputWaitS) return std::nullopt;
    return output.last_line().empty() ? "(none)" : output.last_line();
  }

 private:
  bool moved_ = false;
};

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

// The operator's script: each step typed once due, in order, each looking
// for its text past the previous step's.
class ScriptPlayer {
 public:
  explicit ScriptPlayer(const std::vector<OperatorStep>& script) : script_(script) {
    for (const auto& s : script) steps_.push_back({s.when});
  }
  // Returns what it typed now.
  std::string play(double t, const std::string& seen, Sandbox& box, std::vector<Note>& notes) {
    std::string typed;
    while (next_ < steps_.size()) {
      Trigger& tr = steps_[next_];
      if (!tr.due(t, seen)) break;
      const std::string& text = script_[next_].text;
      box.write_input(text);
      notes.push_back({t, EventKind::Input, text});
      typed += text;
      ++next_;
      if (next_ < steps_.size()) steps_[next_].search_from = tr.match_end;
    }
    return typed;
  }
  bool done() const { return next_ >= steps_.size(); }

 private:
  const std::vector<OperatorStep>& script_;
  std::vector<Trigger> steps_;
  size_t next_ = 0;
};

// The faults' time line: each switched on once due and off at its end.
class FaultTimeline {
 public:
  explicit FaultTimeline(const std::vector<ScenarioFault>& faults) {
    for (const auto& f : faults) faults_.push_back({f, {f.from}});
  }
  void apply(double t, const std::string& seen, SimRobot& robot, std::vector<Note>& notes) {
    for (auto& f : faults_) {
      if (f.phase == Phase::Waiting && f.begin.due(t, seen)) {
        switch_fault(f, true, t, robot, notes);
        f.phase = Phase::On;
        f.began_at = seen.size();
      } else if (f.phase == Phase::On && over(f, t, seen)) {
        switch_fault(f, false, t, robot, notes);
        f.phase = Phase::Over;
      }
    }
  }

 private:
  enum class Phase { Waiting, On, Over };
  struct State {
    ScenarioFault fault;
    Trigger begin;
    Phase phase = Phase::Waiting;
    size_t began_at = 0;  // output seen when it began
  };
  static bool over(const State& f, double t, const std::string& seen) {
    return (f.fault.to > 0 && t >= f.begin.anchor + f.fault.to) ||
           (!f.fault.until.empty() && seen.find(f.fault.until, f.began_at) != std::string::npos);
  }
  static void switch_fault(const State& f, bool on, double t, SimRobot& robot,
                           std::vector<Note>& notes) {
    robot.set_fault(f.fault.device, f.fault.kind, on);
    notes.push_back({t, EventKind::Fault,
                     std::string(to_string(f.fault.device)) + " " + to_string(f.fault.kind) +
                         (on ? " begin" : " end")});
  }
  std::vector<State> faults_;
};

// What is typed on our own standard input goes on to the program.
class StdinPassThrough {
 public:
  explicit StdinPassThrough(bool on) : open_(on), on_(on) {
    if (on_) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  }
  ~StdinPassThrough() {
    if (on_) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) & ~O_NONBLOCK);
  }
  // Returns what was passed on.
  std::string pass(double t, Sandbox& box, std::vector<Note>& notes) {
    if (!open_) return {};
    char buf[512];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      std::string text(buf, static_cast<size_t>(n));
      box.write_input(text);
      notes.push_back({t, EventKind::Input, text});
      return text;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) open_ = false;
    return {};
  }

 private:
  bool open_;
  bool on_;
};

// The stop rules: the program ended, Ctrl-C, the time limit, or the motors
// standing idle after they first moved (once the script is played out).
class StopRules {
 public:
  StopRules(const Scenario& s, const RunOptions& o) : s_(s), o_(o) {}

  // Why the run is over now, if it is.
  std::optional<std::string> check(double t, SimRobot& robot, const Sandbox& box,
                                   bool script_done) {
    watch_wheels(t, robot);
    char why[80];
    if (!box.running()) return "the program ended";
    if (o_.interrupt && o_.interrupt->load()) return "interrupted";
    if (t >= s_.time_limit) {
      std::snprintf(why, sizeof why, "time limit of %.0f s reached", s_.time_limit);
      return why;
    }
    if (idle_since_ >= 0 && t - idle_since_ >= s_.idle_stop && script_done) {
      std::snprintf(why, sizeof why, "motors idle for %.0f s after driving", s_.idle_stop);
      return why;
    }
    return std::nullopt;
  }

 private:
  void watch_wheels(double t, SimRobot& robot) {
    WheelModel l = robot.left().wheel(), r = robot.right().wheel();
    if (std::fabs(l.speed) > kMovingSpeed || std::fabs(r.speed) > kMovingSpeed) moved_ = true;
    bool idle = std::fabs(l.speed) < kIdleSpeed && std::fabs(r.speed) < kIdleSpeed;
    if (!moved_ || !idle)
      idle_since_ = -1;
    else if (idle_since_ < 0)
      idle_since_ = t;
  }

  const Scenario& s_;
  const RunOptions& o_;
  bool moved_ = false;
  double idle_since_ = -1;
};

// An upload as the stand-in recorded it ("sent CKSUM SIZE", "missing",
// "refused"), in words.
RunEvent upload_event(const std::string& file, const std::string& result) {
  RunEvent e;
  e.kind = EventKind::Upload;
  e.file = file;
  unsigned long cksum = 0, size = 0;
  char tail = 0;
  if (std::sscanf(result.c_str(), "sent %lu %lu%c", &cksum, &size, &tail) == 2) {
    e.detail = file + " uploaded (" + std::to_string(size) + " bytes)";
    return e;
  }
  e.ok = false;
  e.detail = "upload of " + file + " failed: " +
             (result == "missing"   ? std::string("no such picture")
              : result == "refused" ? std::string("refused by the upload script")
                                    : result);
  return e;
}

// Processor seconds: this process's own, and its waited-for children's.
struct CpuMark {
  timeval user, system, child_user, child_system;
};

double seconds(const timeval& a, const timeval& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) + (b.tv_usec - a.tv_usec) / 1e6;
}

CpuMark cpu_now() {
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return {self.ru_utime, self.ru_stime, children.ru_utime, children.ru_stime};
}

std::string thief_detail(const Point& to) {
  char text[64];
  std::snprintf(text, sizeof text, "ran to (%.0f, %.0f)", to.x, to.y);
  return text;
}

// The program's end: asked to stop unless it ended by itself, its output
// and exit status taken in.
// `at_end`: on the simulated clock, how much of each stream had come by the
// run's last instant; what a program stopped then prints as it goes is its
// machine's, not the run's, and is left out.
void finish(Sandbox& box, const RunClock& clock, const std::string& seen,
            std::optional<std::pair<size_t, size_t>> at_end, RunRecord& rec) {
  bool ended_by_itself = !box.running();
  if (!ended_by_itself) box.signal(SIGTERM);
  RunResult result = box.wait(3s);
  rec.duration = clock.now();
  rec.out = result.out;
  rec.err = result.err;
  rec.output = box.combined_output();
  if (at_end && !ended_by_itself) {
    rec.out.resize(std::min(rec.out.size(), at_end->first));
    rec.err.resize(std::min(rec.err.size(), at_end->second));
    rec.output.resize(std::min(rec.output.size(), seen.size()));
  }
  if (rec.output.size() > seen.size())
    rec.output_marks.push_back({rec.output.size(), rec.duration});
  if (ended_by_itself) {
    rec.status = result.status;
    rec.stop_reason += result.signaled ? " (killed by a signal)" : "";
  }
}

// A wheel's speed as its controller reported it in each status reply, mm/s:
// a sample where it changed, and at least every kSpeedSampleS.
std::vector<RunRecord::Reading> served_speeds(const MotorController& wheel, const RunClock& clock) {
  constexpr uint8_t kStatus = 0x02;
  constexpr double kSpeedSampleS = 0.2;
  std::vector<RunRecord::Reading> out;
  for (const auto& e : wheel.exchanges()) {
    if (e.request.empty() || e.request[0] != kStatus || e.reply.size() < 2 ||
        e.reply[0] != (kStatus | 0x80))
      continue;
    const double t = clock.at_us(e.t_us);
    // Counts per 100 ms.
    const double v = static_cast<int8_t>(e.reply[1]) * World::kMmPerCount / 0.1;
    if (out.empty() || out.back().value != v || t - out.back().t >= kSpeedSampleS)
      out.push_back({t, v});
  }
  return out;
}

// The records: the path, every event in time order, the world's lateness.
void collect(SimRobot& robot, const Sandbox& box, const RunClock& clock,
             const std::vector<Note>& notes, RunRecord& rec) {
  for (const auto& s : robot.trace())
    rec.path.push_back({clock.at_us(s.t_us), s.pose.x, s.pose.y, s.pose.heading});
  auto add = [&](double t, EventKind kind, const std::string& detail, Point place = {},
                 const std::string& file = "", bool ok = true) {
    PathPoint p = pose_at(rec.path, t);
    rec.events.push_back({t, kind, detail, p.x, p.y, p.heading, place, file, ok});
  };
  // An event where the world saw it happen.
  auto at_pose = [&](int64_t t_us, EventKind kind, const std::string& detail, const Pose& pose) {
    RunEvent e;
    e.t = clock.at_us(t_us);
    e.kind = kind;
    e.detail = detail;
    e.x = pose.x;
    e.y = pose.y;
    e.heading = pose.heading;
    return e;
  };
  for (const auto& c : robot.contacts()) {
    if (!c.pressed) continue;
    rec.events.push_back(at_pose(c.t_us, EventKind::Contact,
                                 std::string(bumper_name(c.bumper)) + (c.ball ? " ball" : ""),
                                 c.pose));
  }
  for (const auto& p : robot.photos()) {
    RunEvent e =
        at_pose(p.t_us, EventKind::Photo, p.name + (p.ok ? "" : " (camera failing)"), p.pose);
    e.file = p.name;
    e.ok = p.ok;
    rec.events.push_back(e);
  }
  for (const auto& r : robot.thief_runs())
    add(clock.at_us(r.t_us), EventKind::Thief, thief_detail(r), r);
  for (const auto& call : parse_tool_calls(box.tools_log())) {
    const std::string prefix = "python sshsample.py ";
    if (call.command.rfind(prefix, 0) != 0) continue;
    RunEvent e = upload_event(call.command.substr(prefix.size()), call.result);
    add(clock.at_epoch(call.t), EventKind::Upload, e.detail, {}, e.file, e.ok);
  }
  for (const auto& n : notes) add(n.t, n.kind, n.detail);
  std::stable_sort(rec.events.begin(), rec.events.end(),
                   [](const RunEvent& a, const RunEvent& b) { return a.t < b.t; });
  rec.lateness = robot.lateness();
  rec.reply_delay = robot.reply_delays();
  for (const auto& c : robot.compass().readings())
    rec.compass.push_back({clock.at_us(c.t_us), c.tenths / 10.0});
  rec.left_speed = served_speeds(robot.left(), clock);
  rec.right_speed = served_speeds(robot.right(), clock);
}

// The pictures the program took, from its working directory into `dir`: one
// copy of each name (its last), none of the ball finder's. A copy left in
// `dir` by an earlier run of a picture this run did not make goes. A copy
// that cannot be made is said on standard error: the records still follow.
void keep_photos(SimRobot& robot, const Sandbox& box, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code made;
  fs::create_directories(dir, made);
  std::vector<std::string> names;
  for (const auto& p : robot.photos()) {
    // A name with a folder in it stays where it was written.
    if (ball_finder_picture(p.name) || p.name.empty() ||
        fs::path(p.name).filename().string() != p.name || p.name == "." || p.name == "..")
      continue;
    if (std::find(names.begin(), names.end(), p.name) == names.end()) names.push_back(p.name);
  }
  for (const auto& name : names) {
    const std::string to = (fs::path(dir) / name).string();
    std::error_code ec;
    fs::remove(to, ec);
    if (!box.file_exists(name)) continue;
    std::ofstream f(to, std::ios::binary);
    const std::string bytes = box.read_file(name);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) std::fprintf(stderr, "robot-sim: cannot keep the picture %s in %s\n", name.c_str(), dir.c_str());
  }
}

}  // namespace

RunRecord run_scenario(const Scenario& scenario, const RunOptions& options) {
  Clock& sim_clock = Clock::get();
  if (options.simulated_clock) {
    Clock::simulate();
    sim_clock.begin_run();
  } else if (sim_clock.simulated()) {
    throw std::runtime_error(
        "this process's clock is simulated: a run on the real clock needs a process of its own "
        "(robot-sim --clock real)");
  }
  RunRecord rec;
  rec.clock = sim_clock.simulated() ? "sim" : "real";
  rec.scenario = scenario.name;
  rec.program = options.program.empty() ? scenario.program : options.program;
  const std::string program = find_program(rec.program);  // before any device is made

  SimRobot robot(robot_config(scenario, rec.program));
  Sandbox box;
  robot.attach(box);
  box.keep_input_open();
  rec.walls = robot.world().course().walls();

  const std::vector<OperatorStep> no_script;
  ScriptPlayer script(options.play_script ? scenario.operator_script : no_script);
  FaultTimeline faults(scenario.faults);
  StopRules stop(scenario, options);
  Progress progress(options);
  OutputPump output(options, progress, rec);
  InputWatch input_watch;
  std::vector<Note> notes;

  const RunClock clock;
  const CpuMark cpu0 = cpu_now();
  box.start(program);
  sim_clock.set_pace(options.pace);
  sim_clock.start();
  // On the simulated clock the loop runs at its instants, while the
  // program waits; its first is the start.
  sim_clock.sleep_until(clock.now_us());
  ProcessorWait waits;
  {
    StdinPassThrough typing(options.interactive);
    for (;;) {
      double t = clock.now();
      waits.sample(t);  // every loop: a pause is judged by the samples around it
      output.pump(box, t);
      std::string played = script.play(t, output.seen(), box, notes);
      if (!played.empty()) output.typed(played, t, true);
      faults.apply(t, output.seen(), robot, notes);
      std::string typed = typing.pass(t, box, notes);
      if (!typed.empty()) output.typed(typed, t, false);
      progress.show(t, robot, input_watch.check(t, robot, output));
      if (auto why = stop.check(t, robot, box, script.done())) {
        rec.stop_reason = *why;
        output.pump(box, clock.now(), true);
        break;
      }
      sim_clock.sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(kLoop).count());
    }
    progress.done();
  }
  // The program is let go (every wait in it returns at once) to be stopped.
  std::optional<std::pair<size_t, size_t>> at_end;
  if (sim_clock.simulated()) at_end = box.output_sizes();
  sim_clock.stop();
  rec.stuck = sim_clock.stuck();
  finish(box, clock, output.seen(), at_end, rec);
  const CpuMark cpu1 = cpu_now();
  rec.cpu = {seconds(cpu0.child_user, cpu1.child_user),
             seconds(cpu0.child_system, cpu1.child_system), seconds(cpu0.user, cpu1.user),
             seconds(cpu0.system, cpu1.system)};
  waits.sample(clock.now());
  collect(robot, box, clock, notes, rec);
  if (!options.keep_photos_in.empty()) keep_photos(robot, box, options.keep_photos_in);
  std::vector<Pause> pauses;
  for (MotorController* wheel : {&robot.kebo0(), &robot.kebo1()})
    for (const auto& p : drive_pauses(wheel->exchanges(), 0))
      pauses.push_back({clock.at_us(p.from_us), clock.at_us(p.to_us)});
  rec.pace = pace_of(pauses, waits, rec.path);
  return rec;
}

}  // namespace sim
