/*
 * Wires the emulated devices, the sensor models, the world and the camera into one robot. Each
 * world update runs an observer that passes the new pose to the bumpers, rangers and compass
 * model, which share one course guarded by course_mu_. Up to two threads work alongside: one puts
 * the robot down after calibration, the other moves the ball when the body comes near.
 */
#include "sim/world/robot.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#ifndef SIM_TOOLS_DIR
#define SIM_TOOLS_DIR "sim/tools"
#endif

namespace sim {

namespace {

Pose first_pose(const SimRobotConfig& c) {
  if (!c.calibrate_facing_zero) return c.start;
  return {.x = c.start.x, .y = c.start.y, .heading = 0};
}

Course course_of(const SimRobotConfig& c) {
  Course course = Course::parse(c.course_csv);
  course.set_ball(c.ball);
  return course;
}

}  // namespace

SimRobot::SimRobot(SimRobotConfig config)
    : config_(std::move(config)),
      course_(course_of(config_)),
      bumpers_(contact_board_, config_.bumpers),
      rangers_(ultrasonic_board_, config_.rangers),
      compass_model_(compass_, config_.compass) {
  i2c_board_.plug(kCompassAddress, compass_);
  world_ = std::make_unique<World>(left(), right(), first_pose(config_));
  // Must follow the making of the world, whose constructor sets both controllers to its own
  // latency.
  kebo0_.set_latency_us(config_.reply_latency_us);
  kebo1_.set_latency_us(config_.reply_latency_us);
  world_->set_course(course_, config_.body);
  if (config_.wheel_slip > 0) world_->set_slip(config_.wheel_slip, config_.seed);
  // The observer runs at once here and then inside world updates, with the world's mutex held, so
  // the lock order is world first, course_mu_ second.
  world_->on_update([this](const Pose& p) {
    std::lock_guard<std::mutex> lock(course_mu_);
    bumpers_.update(course_, config_.body, p, now_us());
    rangers_.update(course_, p);
    // Held facing 0 for the compass's reference: no noise (see CompassModel).
    compass_model_.update(p, put_down_);
  });
  if (config_.camera) camera_ = std::make_unique<Camera>(*world_, config_.camera_settings);
  if (config_.calibrate_facing_zero)
    operator_ = std::thread(&SimRobot::operator_watch, this);
  else
    put_down_ = true;
  if (config_.ball && config_.thief_flee_mm > 0 && !config_.thief_hideouts.empty())
    thief_ = std::thread(&SimRobot::thief_watch, this);
}

// Both threads use world_, so they are stopped and joined before it goes; the camera holds a
// reference to the world and goes first.
SimRobot::~SimRobot() {
  running_ = false;
  if (operator_.joinable()) operator_.join();
  if (thief_.joinable()) thief_.join();
  camera_.reset();
  world_.reset();
}

void SimRobot::operator_watch() {
  using namespace std::chrono_literals;
  // The zero is the reading taken after the calibration ends: wait for the
  // end and two readings more (the reference and the first published one
  // may share a measurement), then put the robot down at the start.
  while (running_ && compass_->calibrations_ended() == 0) std::this_thread::sleep_for(2ms);
  int measured = compass_->measurements();
  while (running_ && compass_->measurements() < measured + 2) std::this_thread::sleep_for(2ms);
  if (!running_) return;
  world_->place(config_.start);
  put_down_ = true;
}

void SimRobot::attach(Sandbox& box) {
  box.attach(kMotor0Path, kebo0_);
  box.attach(kMotor1Path, kebo1_);
  box.attach(kContactPath, contact_board_);
  box.attach(kUltrasonicPath, ultrasonic_board_);
  box.attach(kI2cPath, i2c_board_);
  box.write_file("course.csv", config_.course_csv);
  box.write_file("target_color.txt", std::string(1, config_.target_colour) + "\n");
  box.prepend_path(SIM_TOOLS_DIR);
  if (camera_) {
    box.set_env("SIM_CAMERA_SOCKET", camera_->socket_path());
    box.set_env("SIM_CAMERA_CLIENT", Camera::client_path());
  }
}

void SimRobot::thief_watch() {
  using namespace std::chrono_literals;
  std::vector<ThiefPlace> places{{config_.ball->x, config_.ball->y}};
  places.insert(places.end(), config_.thief_hideouts.begin(), config_.thief_hideouts.end());
  // A place this near the reference point could put the ball inside the body.
  const BodyShape& b = config_.body;
  // With the default body and ball this is at least hypot(135, 170) + 60, about 277 mm, so a flee
  // distance of 200 is raised to 277 and one of 400 stays.
  const double clear =
      std::max(config_.thief_flee_mm,
               std::hypot(std::max(b.front, b.rear), b.half_width) + config_.ball->radius);
  size_t at = 0;
  while (running_) {
    std::this_thread::sleep_for(20ms);
    Pose p = world_->pose();
    auto near = [&](const ThiefPlace& q, double d) { return std::hypot(p.x - q.x, p.y - q.y) < d; };
    if (!near(places[at], config_.thief_flee_mm)) continue;
    size_t next = at;
    // Tries every other place once, in a ring: with three places and at = 2, the order is 0, then
    // 1.
    for (size_t k = 1; k < places.size(); ++k) {
      size_t i = (at + k) % places.size();
      if (!near(places[i], clear)) {
        next = i;
        break;
      }
    }
    if (next == at) continue;  // nowhere to run to: it stays
    at = next;
    Ball ball = *config_.ball;
    ball.x = places[at].x;
    ball.y = places[at].y;
    {
      // Released before world_->set_ball takes the world's mutex: holding both here would reverse
      // the observer's lock order and could deadlock.
      std::lock_guard<std::mutex> lock(course_mu_);
      course_.set_ball(ball);
    }
    // The world keeps its own course for body contact, so without this the body would still hit
    // the ball at its old place.
    world_->set_ball(ball);
    std::lock_guard<std::mutex> lock(runs_mu_);
    thief_runs_.push_back({ball.x, ball.y, now_us()});
  }
}

std::vector<ThiefPlace> SimRobot::thief_runs() const {
  std::lock_guard<std::mutex> lock(runs_mu_);
  return thief_runs_;
}

std::vector<Photo> SimRobot::photos() const {
  return camera_ ? camera_->photos() : std::vector<Photo>{};
}

}  // namespace sim
