// What robot-sim records of one run: the true path, the events, the
// program's output and the machine's figures. Times are seconds since the
// program started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock/clock.h"
#include "sim/report/held_off.h"
#include "sim/report/photo_names.h"
#include "sim/rig/rig.h"
#include "sim/world/bumpers.h"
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

// Why an upload was not sent.
enum class UploadFailure {
  None,
  NoPicture,  // the picture was not there
  Refused,    // the upload script refused it
  Other,      // something else, in the stand-in's word (RunEvent::said)
};

// Something that happened in the run, where the body truly was then. Which
// of the fields after the pose count depends on the kind.
struct RunEvent {
  double t = 0;
  EventKind kind = EventKind::Input;
  double x = 0;  // the true pose at that moment
  double y = 0;
  double heading = 0;
  // contact: the bumper pressed, and whether by the ball (else a wall)
  Bumper bumper = Bumper::Front;
  bool ball = false;
  // photo, upload: the picture's file name, and whether the camera made it
  // or the upload sent it
  std::string file{};
  bool ok = true;
  int64_t bytes = 0;                            // upload sent: the picture's size
  UploadFailure failure = UploadFailure::None;  // upload not sent: why
  std::string said{};                           // UploadFailure::Other: the stand-in's word
  // fault: which device, how, and whether the fault began (else it ended)
  FaultDevice device = FaultDevice::I2cBoard;
  FaultKind fault = FaultKind::Unplugged;
  bool begin = true;
  std::string typed{};  // input: what was typed
  Point place{};        // thief: where the ball ran to
};

// The event in words, as events.csv's detail: "front", "right ball",
// "treasure_3.jpg", "treasure_3.jpg (camera failing)", "treasure_3.jpg
// uploaded (3141 bytes)", "upload of thief.jpg failed: no such picture", "i2c
// unplugged begin", what was typed, "ran to (2750, 4300)".
std::string event_detail(const RunEvent& e);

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

// The run shows the machine's load rather than the program's control.
inline bool held_off(const RunRecord& run) {
  return run.pace.held_off_ms > kHeldOffMs;
}

// The events of one kind (or of the kind of that name).
std::vector<RunEvent> events_of(const RunRecord& run, EventKind kind);
std::vector<RunEvent> events_of(const RunRecord& run, const std::string& kind);
// The true pose at time t (the nearest sample at or before it).
PathPoint pose_at(const std::vector<PathPoint>& path, double t);
// When the byte at `offset` of the run's output had appeared (within the
// runner's polling interval; -1 if never).
double output_time(const RunRecord& run, size_t offset);

}  // namespace sim
