#include "sim/world/world.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "sim/devices/device_log.h"

namespace sim {

namespace {

double normalised(double heading) {
  heading = std::fmod(heading, 360.0);
  if (heading < 0) heading += 360.0;
  if (heading >= 360.0) heading = 0.0;  // -tiny + 360 rounds to 360
  return heading;
}

}  // namespace

World::World(MotorController& left, MotorController& right, Pose start)
    : left_(left), right_(right) {
  left_.set_latency_us(kReplyLatencyUs);
  right_.set_latency_us(kReplyLatencyUs);
  start.heading = normalised(start.heading);
  pose_ = start;
  int64_t now = now_us();
  left_.advance_to(now);
  right_.advance_to(now);
  travel_left_ = left_.wheel().travel;
  travel_right_ = right_.wheel().travel;
  trace_.push_back({now, pose_});
  thread_ = std::thread(&World::follow, this);
}

World::~World() {
  running_ = false;
  thread_.join();
}

Pose World::pose() {
  std::lock_guard<std::mutex> lock(mu_);
  update(now_us());
  return pose_;
}

void World::place(const Pose& p) {
  std::lock_guard<std::mutex> lock(mu_);
  update(now_us());
  pose_ = p;
  pose_.heading = normalised(p.heading);
  for (auto& observer : observers_) observer(pose_);
}

void World::on_update(std::function<void(const Pose&)> observer) {
  std::lock_guard<std::mutex> lock(mu_);
  observer(pose_);
  observers_.push_back(std::move(observer));
}

std::vector<PoseSample> World::trace() const {
  std::lock_guard<std::mutex> lock(mu_);
  return trace_;
}

void World::update(int64_t t_us) {
  left_.advance_to(t_us);
  right_.advance_to(t_us);
  double travel_left = left_.wheel().travel;
  double travel_right = right_.wheel().travel;
  double dl = (travel_left - travel_left_) * kMmPerCount;
  double dr = (travel_right - travel_right_) * kMmPerCount;
  travel_left_ = travel_left;
  travel_right_ = travel_right;

  // The left wheel ahead of the right one turns the body clockwise.
  double turn = (dl - dr) / kTrackMm;  // radians
  double forward = (dl + dr) / 2;
  double mid = pose_.heading * std::numbers::pi / 180.0 + turn / 2;
  pose_.x += forward * std::sin(mid);
  pose_.y += forward * std::cos(mid);
  pose_.heading = normalised(pose_.heading + turn * 180.0 / std::numbers::pi);

  if (t_us - trace_.back().t_us >= kTraceUs) trace_.push_back({t_us, pose_});
  for (auto& observer : observers_) observer(pose_);
}

void World::follow() {
  while (running_) {
    std::this_thread::sleep_for(std::chrono::microseconds(kTickUs));
    std::lock_guard<std::mutex> lock(mu_);
    update(now_us());
  }
}

}  // namespace sim
