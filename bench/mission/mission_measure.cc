// Measures robot_mission in the simulator during the patrol's first leg:
// control steps per second against the bound the controllers' reply time
// sets (a step is four exchanges), and the program's own processor use (its
// threads; the commands it starts are counted apart by the system).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/build_dirs.h"
#include "sim/devices/compass_device.h"
#include "sim/devices/contact_board.h"
#include "sim/devices/device_log.h"
#include "sim/devices/i2c_board.h"
#include "sim/devices/motor_controller.h"
#include "sim/devices/ultrasonic_board.h"
#include "sim/sandbox/sandbox.h"
#include "sim/world/world.h"

namespace {

using namespace std::chrono_literals;

// Maps the true heading to the one shown: unchanged below 180, squeezed by nine tenths from there
// to 280, then flat at 269.9. The first two pieces meet at 180, since (9 * 180 + 180) / 10 = 180;
// a heading of 230 reads (2070 + 180) / 10 = 225.
double reading(double heading) {
  if (heading < 180) return heading;
  if (heading < 280) return (9 * heading + 180) / 10;
  return 269.9;
}

// The robot_mission process (the only one running): its pid, or -1.
int find_program() {
  DIR* d = opendir("/proc");
  if (d == nullptr) return -1;
  int pid = -1;
  while (dirent* e = readdir(d)) {
    // Entries of /proc that are not processes have no comm file, so getline fails and they are
    // passed over. The kernel cuts comm to 15 characters; this name has 13 and compares whole.
    std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "robot_mission") pid = std::atoi(e->d_name);
  }
  closedir(d);
  return pid;
}

// Processor seconds of the process's own threads (utime + stime).
double cpu_seconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses and may itself hold spaces or brackets, so
  // splitting starts after the last ')'. The + 2 skips it and the space, which makes the first
  // word read field 3, as the loop counts.
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  // Both fields are in clock ticks: at 100 ticks a second, 30 + 10 ticks give 0.4 s, and nothing
  // finer than 10 ms shows.
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// A step sends one 0x01 request to each wheel, so the count on a single controller is the number
// of steps.
int count_controls(const sim::MotorController& m) {
  return m.count_requests(0x01);
}

}  // namespace

int main() {
  sim::MotorController left{"kebO1"}, right{"kebO0"};
  sim::I2cBoard board{"ttyUSB-KEBO0"};
  auto compass = std::make_shared<sim::CompassDevice>();
  sim::ContactBoard contacts;
  sim::UltrasonicBoard ranges;
  sim::World world{left, right, {.x = 2250, .y = 250, .heading = 0}};
  board.plug(0x60, compass);
  // The lambda holds its own shared_ptr, so the device lives as long as the callback. A pose
  // heading of 230 sets the compass to 120 + 225 = 345.
  world.on_update(
      [c = compass](const sim::Pose& p) { c->set_heading_degrees(120 + reading(p.heading)); });

  sim::Sandbox box;
  std::string camera = box.workdir() + "/../floor.jpg";
  cv::imwrite(camera, cv::Mat(240, 320, CV_8UC3, cv::Scalar(200, 200, 200)));
  box.prepend_path(sim::build::kToolsDir);
  box.set_env("SIM_CAMERA", camera);
  box.write_file("target_color.txt", "r\n");
  box.attach("/dev/kebO1", left);
  box.attach("/dev/kebO0", right);
  box.attach("/dev/irs_ts_ws", contacts);
  box.attach("/dev/ttyS0", ranges);
  box.attach("/dev/ttyUSB-KEBO0", board);
  box.input("\n\n");
  box.input_after("OK!!", "\n");
  box.keep_input_open();
  box.start("robot_mission");
  while (compass->calibrations_ended() == 0) std::this_thread::sleep_for(5ms);
  // Counted only once calibration has ended; the pose then stays put until two more measurements
  // are in.
  int measured = compass->measurements();
  while (compass->measurements() < measured + 2) std::this_thread::sleep_for(5ms);
  world.place({.x = 2250, .y = 250, .heading = 0.5});
  if (!box.wait_for_output("前進します。\n", 60s)) {
    std::fprintf(stderr, "mission_measure: the patrol never started its first leg\n");
    return 1;
  }
  std::this_thread::sleep_for(500ms);  // into the leg
  int pid = find_program();
  if (pid < 0) {
    std::fprintf(stderr, "mission_measure: robot_mission not found\n");
    return 1;
  }
  // Both ends of the window take their readings in the same order, so the small delays between
  // them largely cancel. The steady clock gives the length; sim::now_us gives limits comparable
  // with the log's t_us.
  auto t0 = std::chrono::steady_clock::now();
  int64_t us0 = sim::now_us();
  double cpu0 = cpu_seconds(pid);
  int steps0 = count_controls(left);
  std::this_thread::sleep_for(4s);
  auto t1 = std::chrono::steady_clock::now();
  int64_t us1 = sim::now_us();
  double cpu1 = cpu_seconds(pid);
  int steps1 = count_controls(left);
  box.wait(1ms);

  // Where a step's time goes, from both controllers' logs in the window: a
  // reply's delay after its request (the controller's), and the time from a
  // reply to the next request (the program's, with the contact read).
  struct Event {
    int64_t t;
    bool request;
  };
  std::vector<Event> events;
  for (const auto* m : {&left, &right})
    for (const auto& e : m->log().entries())
      if (e.t_us >= us0 && e.t_us < us1 &&
          (e.kind == sim::LogEntry::Kind::Received || e.kind == sim::LogEntry::Kind::Sent))
        events.push_back({e.t_us, e.kind == sim::LogEntry::Kind::Received});
  // The two logs were appended one after the other; sorting merges them into one timeline, where a
  // neighbour may belong to the other wheel.
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.t < b.t; });
  double reply_sum = 0, turn_sum = 0;
  int replies = 0, turns = 0;
  // Each neighbouring pair is one interval: request at 0, reply at 1000, next request at 1100 adds
  // 1000 to reply_sum and 100 to turn_sum. Two of a kind in a row add nothing. Writing i + 1 <
  // size keeps an empty list from wrapping below zero.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    if (events[i].request && !events[i + 1].request) {
      reply_sum += static_cast<double>(events[i + 1].t - events[i].t);
      ++replies;
    } else if (!events[i].request && events[i + 1].request) {
      turn_sum += static_cast<double>(events[i + 1].t - events[i].t);
      ++turns;
    }
  }

  // The sleep may overrun its 4 s, so rates divide by the measured time.
  double seconds = std::chrono::duration<double>(t1 - t0).count();
  double steps = (steps1 - steps0) / seconds;
  double bound = 1e6 / (4.0 * sim::World::kReplyLatencyUs);
  std::printf("mission_measure: first patrol leg, %.1f s\n", seconds);
  std::printf("  control steps per second  %.1f  (bound %.1f at %lld us a reply: %.0f%%)\n", steps,
              bound, static_cast<long long>(sim::World::kReplyLatencyUs), 100 * steps / bound);
  std::printf("  program's own processor use  %.3f s per second (%.1f%% of one core)\n",
              (cpu1 - cpu0) / seconds, 100 * (cpu1 - cpu0) / seconds);
  if (replies > 0 && turns > 0) {
    double reply_us = reply_sum / replies;
    double turn_us = turn_sum / turns;
    // The same bound with the measured delay in place of the nominal one: 1250 us a reply allows
    // 200 steps a second, so 180 steps would print as 90%.
    double real_bound = 1e6 / (4.0 * reply_us);
    std::printf(
        "  a reply came %.2f ms after its request (the emulated controllers, under this"
        " machine's load): bound %.1f steps per second, reached %.0f%%\n",
        reply_us / 1000, real_bound, 100 * steps / real_bound);
    std::printf("  the program took %.3f ms from a reply to its next request (%d exchanges)\n",
                turn_us / 1000, replies);
  }
  return 0;
}
