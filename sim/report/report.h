// The records of one simulated run, what they add up to, and the files that
// robot-sim leaves in sim-out/<scenario>/:
//
//   path.csv     t_s,x_mm,y_mm,heading_deg        the true pose over time
//   events.csv   t_s,kind,detail,x_mm,y_mm,heading_deg, one line per event
//                kind: contact (detail front/left/right), photo (the file the
//                camera command wrote; the ball finder's thief.jpg only when
//                asked for), upload (in words: "treasure_3.jpg uploaded (3141
//                bytes)", "upload of X failed: no such picture"), fault
//                (device, kind, begin/end), input (what the operator typed),
//                thief (the ball ran to another place). In a field a
//                backslash, line feed and carriage return are written \\, \n
//                and \r; a field with a comma or a quote is quoted, its
//                quotes doubled.
//   stdout.txt, stderr.txt   the program's own output
//   summary.txt  the short summary
//   summary.json the same for a script: one JSON object, every figure of
//                real or processor time in its "host" object (two runs on
//                the simulated clock are the same without it)
//   run.svg, run.png         the picture of the run
//
// Times are seconds since the program started.
#pragma once

#include "sim/clock/clock.h"

#include <optional>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/world/geometry.h"
#include "sim/world/lateness.h"

namespace sim {

struct PathPoint {
  double t = 0;
  double x = 0;
  double y = 0;
  double heading = 0;
};

enum class EventKind { Contact, Photo, Upload, Fault, Input, Thief };
// The kind's name in events.csv: contact, photo, upload, fault, input, thief.
const char* to_string(EventKind kind);

struct RunEvent {
  double t = 0;
  EventKind kind = EventKind::Input;
  std::string detail;  // front, treasure_3.jpg, ...
  double x = 0;        // the true pose at that moment
  double y = 0;
  double heading = 0;
  Point place;       // thief: where the ball ran to
  std::string file;  // photo, upload: the picture's file name
  bool ok = true;    // photo, upload: the picture was made, or sent
};

// All the output up to `offset` (of RunRecord::output) had appeared by `t`.
struct OutputMark {
  size_t offset = 0;
  double t = 0;
};

struct RunRecord {
  std::string scenario;
  std::string program;
  std::string clock = "real";  // the clock the program lived on: "sim" or "real"
  // Threads that neither waited nor ended and ran on outside the simulated clock.
  std::vector<StuckThread> stuck;
  std::vector<PathPoint> path;
  // The compass's readings as the device sent them (degrees), and the
  // wheels' speeds as their controllers reported them (mm/s, forward
  // positive), each in time order.
  struct Reading {
    double t = 0;
    double value = 0;
  };
  std::vector<Reading> compass;
  std::vector<Reading> left_speed, right_speed;
  std::vector<RunEvent> events;  // in time order
  std::vector<Segment> walls;
  std::string out;
  std::string err;
  std::string output;  // both, interleaved as they came
  std::vector<OutputMark> output_marks;
  int status = -1;          // the program's exit status, -1 while it ran on
  std::string stop_reason;  // why the run was ended
  double duration = 0;      // seconds
  Lateness lateness;
  Delays reply_delay;  // both motor controllers', request to reply, as served
  // Processor seconds of the program and everything it started, and of
  // robot-sim itself, over the run (-1: not measured).
  struct Cpu {
    double user = -1, system = -1;
    double sim_user = -1, sim_system = -1;
  } cpu;
  // How steadily the program drove: a driving program asks its wheels every
  // few milliseconds. The longest pause between two requests to a driven
  // wheel, and the longest of those over kHeldOffMs that a busy machine
  // explains (sim/runner/pace.h): the program held off the processor while
  // the body rolled on unattended.
  struct Pace {
    double longest_pause_ms = 0;
    double longest_pause_at = 0;  // s, its start
    double held_off_ms = 0;       // 0: never held off
    double held_off_at = 0;
    double held_off_waited_ms = -1;  // -1: waits not known
  } pace;
};

// A pause that lets the body roll some 20 mm or turn a few degrees unattended.
constexpr double kHeldOffMs = 50;
// The run shows the machine's load rather than the program's control.
inline bool held_off(const RunRecord& run) { return run.pace.held_off_ms > kHeldOffMs; }

// The route's planned positions against the path: the path's closest
// approach to each, in the route's order.
struct CornerCheck {
  Point planned;
  PathPoint nearest;
  double distance = 0;
  // Within reach (twice the plan's tolerance): the approach is a pass, near
  // or far; beyond it the robot never came to the point.
  bool reached = false;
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
  double end_distance = -1;        // to the last planned point (-1: no plan)
  double end_heading_error = 0;    // degrees, signed, to the planned end heading
  double worst_corner = -1;        // mm, over the corners reached (-1: none)
  std::optional<Verdict> verdict;  // none without a plan
};

// A picture the ball finder takes again and again (thief.jpg), as against
// the treasure photos and other pictures.
bool ball_finder_picture(const std::string& file);

// Cuts the path into forward runs, back-offs and turns, and checks it
// against the plan.
RunSummary summarize(const RunRecord& run, const Scenario& scenario);
// The events of one kind (or of the kind of that name).
std::vector<RunEvent> events_of(const RunRecord& run, EventKind kind);
std::vector<RunEvent> events_of(const RunRecord& run, const std::string& kind);
// The true pose at time t (the nearest sample at or before it).
PathPoint pose_at(const std::vector<PathPoint>& path, double t);
// When the byte at `offset` of the run's output had appeared (within the
// runner's polling interval; -1 if never).
double output_time(const RunRecord& run, size_t offset);

std::string summary_text(const RunRecord& run, const Scenario& scenario, const RunSummary& s);
// The same as one JSON object (summary.json; its fields are described in
// the README's section on robot-sim's records).
std::string summary_json(const RunRecord& run, const Scenario& scenario, const RunSummary& s);

// Writes every file above into `dir` (created if needed); returns the
// summary text. `all_photos`: the ball finder's pictures go into events.csv
// too (otherwise they are only counted). Throws std::runtime_error when a
// file cannot be written.
std::string write_report(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                         bool all_photos = false);

// The picture alone: course, walls, planned route, path, contacts, photo
// spots and ball, as SVG and as PNG.
void draw_run(const RunRecord& run, const Scenario& scenario, const std::string& svg_path,
              const std::string& png_path);

}  // namespace sim
