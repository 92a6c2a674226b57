/*
 * Joins the device emulators, the world and the sensor models into one robot, and plays the two
 * hands that act on it from outside: the operator who puts it down after the compass calibration
 * and the ball that runs away. The world moves the body from the two motor controllers, and its
 * update callback passes each new pose to the bumpers, rangers and compass. The operator's and the
 * ball's looks run as steps of the simulated clock or, on real time, as threads. Faults go through
 * the sandbox remembered by attach, so attach comes first.
 */
#include "sim/rig/robot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "sim/build_dirs.h"
#include "sim/clock/clock.h"

namespace sim {

namespace {

// For a calibration the robot stands at the start's position but faces 0; operator_look later
// places it with the start's own heading.
Pose first_pose(const SimRobotConfig& c) {
  if (!c.calibrate_facing_zero) return c.start;
  return {.x = c.start.x, .y = c.start.y, .heading = 0};
}

// A configured ball is set over the parsed course. Only its Ball part is passed on; the flee
// distance and the hideouts stay in the config for thief_look.
Course course_of(const SimRobotConfig& c) {
  Course course = Course::parse(c.course_csv);
  if (c.ball) course.set_ball(Ball(*c.ball));
  return course;
}

}  // namespace

SimRobot::SimRobot(SimRobotConfig config)
    : config_(std::move(config)),
      bumpers_(contact_board_, config_.bumpers),
      rangers_(ultrasonic_board_, config_.rangers),
      compass_model_(compass_, config_.compass) {
  i2c_board_.plug(kCompassAddress, compass_);
  world_ = std::make_unique<World>(left(), right(), first_pose(config_), config_.reply_latency_us);
  world_->set_course(course_of(config_), config_.body);
  if (config_.wheel_slip > 0) world_->set_slip(config_.wheel_slip, config_.seed);
  world_->on_update([this](const Pose& p, const Course& course) {
    const int64_t now = now_us();
    bumpers_.update(course, config_.body, p, now);
    rangers_.update(course, p);
    // Held facing 0 for the compass's reference: no noise (see CompassModel).
    compass_model_.update(p, put_down_, now);
  });
  if (config_.camera) camera_ = std::make_unique<Camera>(*world_, config_.camera_settings);
  // All three conditions matter to thief_look, which dereferences the ball unchecked and needs a
  // second place to run to.
  const bool thief = config_.ball && config_.ball->flee_mm > 0 && !config_.ball->hideouts.empty();
  // Without a calibration there is nothing to wait for, and the robot counts as put down from the
  // outset.
  if (!config_.calibrate_facing_zero) put_down_ = true;
  Clock& clock = Clock::get();
  if (clock.simulated()) {
    // The same looks, as steps of the simulated clock.
    if (config_.calibrate_facing_zero)
      clock.every(kOperatorLookUs, [this, alive = alive_] { return *alive && operator_look(); });
    // The step holds its own share of the alive flag and tests it before touching the robot, since
    // the clock may call it after the robot is gone; returning false ends the steps.
    if (thief)
      clock.every(kThiefLookUs, [this, alive = alive_] {
        if (*alive) thief_look();
        return alive->load();
      });
    return;
  }
  if (config_.calibrate_facing_zero) operator_ = std::thread(&SimRobot::operator_watch, this);
  if (thief) thief_ = std::thread(&SimRobot::thief_watch, this);
}

// The order matters. The flags stop the looks, and the joins make sure no thread still uses the
// world; the camera goes before the world it was built on, and the world before the models its
// callback feeds.
SimRobot::~SimRobot() {
  running_ = false;
  *alive_ = false;
  if (operator_.joinable()) operator_.join();
  if (thief_.joinable()) thief_.join();
  camera_.reset();
  world_.reset();
}

// The zero is the reading taken after the calibration ends: wait for the
// end and two readings more (the reference and the first published one may
// share a measurement), then put the robot down at the start. True while
// there is more to wait for.
bool SimRobot::operator_look() {
  // -1 means the end has not been seen yet. The first look after it notes the count: at 40
  // measurements, the robot is put down once there are 42.
  if (measured_at_end_ < 0) {
    if (compass_->calibrations_ended() == 0) return true;
    measured_at_end_ = compass_->measurements();
  }
  if (compass_->measurements() < measured_at_end_ + 2) return true;
  // Placed first, flagged second, so put_down() does not turn true before the robot has been
  // moved.
  world_->place(config_.start);
  put_down_ = true;
  return false;
}

void SimRobot::operator_watch() {
  using namespace std::chrono_literals;
  while (running_ && operator_look()) std::this_thread::sleep_for(2ms);
}

// The program gets the same course text that the world was built from. The camera's variables are
// set only when there is a camera.
void SimRobot::attach(Sandbox& box) {
  box_ = &box;
  box.attach(kMotor0Path, kebo0_);
  box.attach(kMotor1Path, kebo1_);
  box.attach(kContactPath, contact_board_);
  box.attach(kUltrasonicPath, ultrasonic_board_);
  box.attach(kI2cPath, i2c_board_);
  box.write_file("course.csv", config_.course_csv);
  box.write_file("target_color.txt", config_.target_colour + "\n");
  box.prepend_path(build::kToolsDir);
  if (camera_) {
    box.set_env("SIM_CAMERA_SOCKET", camera_->socket_path());
    box.set_env("SIM_CAMERA_CLIENT", Camera::client_path());
  }
}

void SimRobot::thief_watch() {
  using namespace std::chrono_literals;
  while (running_) {
    std::this_thread::sleep_for(std::chrono::microseconds(kThiefLookUs));
    thief_look();
  }
}

// Place 0 is where the ball lay first and the hideouts follow; thief_at_ is an index into this
// list.
void SimRobot::thief_look() {
  const Thief& thief = *config_.ball;
  std::vector<Point> places{{thief.x, thief.y}};
  places.insert(places.end(), thief.hideouts.begin(), thief.hideouts.end());
  // A place this near the reference point could put the ball inside the body.
  const double clear = std::max(thief.flee_mm, config_.body.reach() + thief.radius);
  Pose p = world_->pose();
  auto near = [&](const Point& q, double d) { return std::hypot(p.x - q.x, p.y - q.y) < d; };
  if (!near(places[thief_at_], thief.flee_mm)) return;
  size_t next = thief_at_;
  // Tries each other place once, wrapping round: with 3 places and the ball at 2, first 0, then 1.
  for (size_t k = 1; k < places.size(); ++k) {
    size_t i = (thief_at_ + k) % places.size();
    // With a flee distance of 150, a body reach of 200 and a radius of 35, a place must be at
    // least 235 mm away to be taken.
    if (!near(places[i], clear)) {
      next = i;
      break;
    }
  }
  if (next == thief_at_) return;  // nowhere to run to: it stays
  thief_at_ = next;
  Ball ball = thief;
  ball.x = places[thief_at_].x;
  ball.y = places[thief_at_].y;
  world_->set_ball(ball);
  // The lock guards only the list, which thief_runs() copies from other threads.
  std::lock_guard<std::mutex> lock(runs_mu_);
  thief_runs_.push_back({{ball.x, ball.y}, now_us()});
}

std::vector<ThiefRun> SimRobot::thief_runs() const {
  std::lock_guard<std::mutex> lock(runs_mu_);
  return thief_runs_;
}

std::vector<Photo> SimRobot::photos() const {
  return camera_ ? camera_->photos() : std::vector<Photo>{};
}

// For the disk the kind is not looked at, and for a terminal device a kind other than Unplugged
// simply silences it. A camera fault other than Hanging does nothing when the camera is off.
void SimRobot::set_fault(FaultDevice device, FaultKind kind, bool on) {
  if (!box_) throw std::logic_error("SimRobot::set_fault before attach");
  if (device == FaultDevice::Camera) {
    if (kind == FaultKind::Hanging)
      box_->set_tool_fault("camera_hang", on);
    else if (camera_)
      camera_->set_failing(on);
    return;
  }
  if (device == FaultDevice::Disk) {
    box_->set_tool_fault("disk_full", on);
    return;
  }
  // A device of the terminal: unplugged, its file vanishes and its line goes
  // dead; plugged in again, the file leads to a fresh line.
  const char* path = nullptr;
  PtyDevice& d = device_of(device, &path);
  if (kind == FaultKind::Unplugged && on) box_->remove(path);
  // Comes before the attach below, so a device plugged in again is no longer silent when its file
  // returns.
  d.set_silent(on);
  if (kind != FaultKind::Unplugged) return;
  if (on)
    d.hang_up();
  else
    box_->attach(path, d);
}

PtyDevice& SimRobot::device_of(FaultDevice device, const char** path) {
  switch (device) {
    case FaultDevice::UltrasonicBoard:
      *path = kUltrasonicPath;
      return ultrasonic_board_;
    case FaultDevice::ContactBoard:
      *path = kContactPath;
      return contact_board_;
    // The wheel is resolved through the wiring, and the path follows from which controller that
    // gives: the left motor is /dev/kebO1 under Mission and /dev/kebO0 under Legacy.
    case FaultDevice::LeftMotor:
    case FaultDevice::RightMotor: {
      MotorController& m = device == FaultDevice::LeftMotor ? left() : right();
      *path = &m == &kebo0_ ? kMotor0Path : kMotor1Path;
      return m;
    }
    case FaultDevice::I2cBoard:
      *path = kI2cPath;
      return i2c_board_;
    default:
      throw std::logic_error("SimRobot: the camera and the disk have no terminal");
  }
}

}  // namespace sim
