#include "sim/world/robot.h"

#include <chrono>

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
  kebo0_.set_latency_us(config_.reply_latency_us);
  kebo1_.set_latency_us(config_.reply_latency_us);
  world_->set_course(course_, config_.body);
  if (config_.wheel_slip > 0) world_->set_slip(config_.wheel_slip, config_.seed);
  world_->on_update([this](const Pose& p) {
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
}

SimRobot::~SimRobot() {
  running_ = false;
  if (operator_.joinable()) operator_.join();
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

std::vector<Photo> SimRobot::photos() const {
  return camera_ ? camera_->photos() : std::vector<Photo>{};
}

}  // namespace sim
