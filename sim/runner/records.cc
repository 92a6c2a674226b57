/*
 * Turns what a finished run left behind into one RunRecord and saves the program's pictures.
 * collect() puts every stamp on the run's clock, builds the path first, then hangs events from the
 * world, the sandbox's tool log and the runner's notes on it, and sorts them by time. The wheels'
 * exchanges are read twice, for speeds and for pauses. keep_photos() needs the sandbox's files
 * still in place, so it runs while the Sandbox lives.
 */
#include "sim/runner/records.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/devices/device_log.h"
#include "sim/rig/robot.h"
#include "sim/runner/pace.h"
#include "sim/sandbox/sandbox.h"
#include "sim/tools/tool_calls.h"

namespace sim {

namespace {

// An upload as the stand-in recorded it: "sent CKSUM SIZE", "missing",
// "refused", or another word.
RunEvent upload_event(const std::string& file, const std::string& result) {
  RunEvent e;
  e.kind = EventKind::Upload;
  e.file = file;
  unsigned long cksum = 0, size = 0;
  char tail = 0;
  // The trailing %c catches anything after the size: "sent 123 456" converts two fields and is a
  // success, while "sent 123 456x" converts three and falls through to Other with its text kept.
  if (std::sscanf(result.c_str(), "sent %lu %lu%c", &cksum, &size, &tail) == 2) {
    e.bytes = static_cast<int64_t>(size);
    return e;
  }
  e.ok = false;
  e.failure = result == "missing"   ? UploadFailure::NoPicture
              : result == "refused" ? UploadFailure::Refused
                                    : UploadFailure::Other;
  if (e.failure == UploadFailure::Other) e.said = result;
  return e;
}

// The microsecond part may be negative and still comes out right: from 1.9 s to 2.1 s is 1 +
// (-0.8) = 0.2.
double seconds(const timeval& a, const timeval& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) + (b.tv_usec - a.tv_usec) / 1e6;
}

// A wheel's speed as its controller reported it in each status reply, mm/s:
// a sample where it changed, and at least every kSpeedSampleS.
std::vector<RunRecord::Reading> served_speeds(const MotorController& wheel, const RunClock& clock) {
  constexpr uint8_t kStatus = 0x02;
  constexpr double kSpeedSampleS = 0.2;
  std::vector<RunRecord::Reading> out;
  for (const auto& e : wheel.exchanges()) {
    // A reply counts only when it echoes the request's command byte with the top bit set (0x82)
    // and carries a speed byte; the others leave no sample.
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

}  // namespace

CpuMark cpu_now() {
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return {self.ru_utime, self.ru_stime, children.ru_utime, children.ru_stime};
}

// The fields are filled by position, the children's times before this process's own. `to` has to
// be marked after the program was waited for, or its processor time is not in the children's total
// yet.
RunRecord::Cpu cpu_between(const CpuMark& from, const CpuMark& to) {
  return {seconds(from.child_user, to.child_user), seconds(from.child_system, to.child_system),
          seconds(from.user, to.user), seconds(from.system, to.system)};
}

void collect(SimRobot& robot, const Sandbox& box, const RunClock& clock,
             const std::vector<Note>& notes, const ProcessorWait& waits, RunRecord& rec) {
  // The path has to be complete before add() is first used, because pose_at() looks an event's
  // pose up in it.
  for (const auto& s : robot.trace())
    rec.path.push_back({clock.at_us(s.t_us), s.pose.x, s.pose.y, s.pose.heading});
  // An event at the true pose of its moment.
  auto add = [&](RunEvent e) {
    PathPoint p = pose_at(rec.path, e.t);
    e.x = p.x;
    e.y = p.y;
    e.heading = p.heading;
    rec.events.push_back(std::move(e));
  };
  // An event where the world saw it happen.
  auto at_pose = [&](RunEvent e, int64_t t_us, const Pose& pose) {
    e.t = clock.at_us(t_us);
    e.x = pose.x;
    e.y = pose.y;
    e.heading = pose.heading;
    rec.events.push_back(std::move(e));
  };
  for (const auto& c : robot.contacts())
    if (c.pressed)
      at_pose({.kind = EventKind::Contact, .bumper = c.bumper, .ball = c.ball}, c.t_us, c.pose);
  for (const auto& p : robot.photos())
    at_pose({.kind = EventKind::Photo, .file = p.name, .ok = p.ok}, p.t_us, p.pose);
  for (const auto& r : robot.thief_runs())
    add({.t = clock.at_us(r.t_us), .kind = EventKind::Thief, .place = r});
  for (const auto& call : parse_tool_calls(box.tools_log())) {
    const std::string prefix = "python sshsample.py ";
    // Only the upload command becomes an event; what follows the prefix is taken whole as the file
    // name.
    if (call.command.rfind(prefix, 0) != 0) continue;
    RunEvent e = upload_event(call.command.substr(prefix.size()), call.result);
    e.t = clock.at_epoch(call.t);
    add(std::move(e));
  }
  for (const auto& n : notes) add(n);
  // Being stable, the sort leaves events of the same instant in the order they were added above:
  // contacts, photos, thief runs, uploads, notes.
  std::stable_sort(rec.events.begin(), rec.events.end(),
                   [](const RunEvent& a, const RunEvent& b) { return a.t < b.t; });
  rec.lateness = robot.lateness();
  rec.reply_delay = robot.reply_delays();
  for (const auto& c : robot.compass().readings())
    rec.compass.push_back({clock.at_us(c.t_us), c.tenths / 10.0});
  rec.left_speed = served_speeds(robot.left(), clock);
  rec.right_speed = served_speeds(robot.right(), clock);
  std::vector<Pause> pauses;
  for (MotorController* wheel : {&robot.kebo0(), &robot.kebo1()})
    for (const auto& p : drive_pauses(wheel->exchanges(), 0))
      pauses.push_back({clock.at_us(p.from_us), clock.at_us(p.to_us)});
  rec.pace = pace_of(pauses, waits, rec.path);
}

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
    // A name photographed twice is listed once, since the working directory holds one file per
    // name.
    if (std::find(names.begin(), names.end(), p.name) == names.end()) names.push_back(p.name);
  }
  for (const auto& name : names) {
    const std::string to = (fs::path(dir) / name).string();
    std::error_code ec;
    // Removed before the check that the program's file exists, so that a photo that left no file
    // does not leave an older copy looking like this run's.
    fs::remove(to, ec);
    if (!box.file_exists(name)) continue;
    std::ofstream f(to, std::ios::binary);
    const std::string bytes = box.read_file(name);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test after it also sees a write that failed only then,
    // such as on a full disk.
    f.close();
    if (!f)
      std::fprintf(stderr, "robot-sim: cannot keep the picture %s in %s\n", name.c_str(),
                   dir.c_str());
  }
}

}  // namespace sim
