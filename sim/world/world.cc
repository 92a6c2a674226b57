#include "sim/world/world.h"

#include <pthread.h>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "sim/clock/clock.h"
#include "sim/world/noise.h"
#include "sim/devices/device_log.h"

namespace sim {

World::World(MotorController& left, MotorController& right, Pose start, int64_t reply_latency_us)
    : left_(left), right_(right) {
  left_.set_latency_us(reply_latency_us);
  right_.set_latency_us(reply_latency_us);
  start.heading = normalised(start.heading);
  pose_ = start;
  int64_t now = now_us();
  left_.advance_to(now);
  right_.advance_to(now);
  travel_left_ = left_.wheel().travel;
  travel_right_ = right_.wheel().travel;
  trace_.push_back({now, pose_});
  if (Clock::get().simulated()) {
    // On the simulated clock every step comes on time.
    Clock::get().every(kTickUs, [this, alive = alive_] {
      if (!*alive) return false;
      std::lock_guard<std::mutex> lock(mu_);
      update(now_us());
      late_.add(0);
      return true;
    });
    return;
  }
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "world");
    follow();
  });
}

World::~World() {
  running_ = false;
  *alive_ = false;
  if (thread_.joinable()) thread_.join();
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
  tell_observers();
}

void World::on_update(std::function<void(const Pose&)> observer) {
  on_update([observer = std::move(observer)](const Pose& p, const Course&) { observer(p); });
}

void World::on_update(std::function<void(const Pose&, const Course&)> observer) {
  static const Course kNone;
  std::lock_guard<std::mutex> lock(mu_);
  observer(pose_, course_ ? *course_ : kNone);
  observers_.push_back(std::move(observer));
}

void World::tell_observers() {
  static const Course kNone;
  for (auto& observer : observers_) observer(pose_, course_ ? *course_ : kNone);
}

std::vector<PoseSample> World::trace() const {
  std::lock_guard<std::mutex> lock(mu_);
  return trace_;
}

void World::set_course(const Course& course, const BodyShape& body) {
  std::lock_guard<std::mutex> lock(mu_);
  update(now_us());
  course_ = course;
  body_ = body;
}

void World::set_ball(const std::optional<Ball>& ball) {
  std::lock_guard<std::mutex> lock(mu_);
  update(now_us());
  if (course_) course_->set_ball(ball);
}

Course World::course() const {
  std::lock_guard<std::mutex> lock(mu_);
  return course_ ? *course_ : Course();
}

BodyShape World::body() const {
  std::lock_guard<std::mutex> lock(mu_);
  return body_;
}

void World::set_slip(double sigma, uint64_t seed) {
  std::lock_guard<std::mutex> lock(mu_);
  update(now_us());
  slip_ = sigma;
  slip_seed_ = seed;
}

World::Lateness World::lateness() const {
  std::lock_guard<std::mutex> lock(mu_);
  return late_.summary();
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
  if (slip_ > 0) {
    const int64_t step = t_us / kTickUs;
    dl *= 1 + slip_ * normal_at(slip_seed_, 0, step);
    dr *= 1 + slip_ * normal_at(slip_seed_, 1, step);
  }
  move(dl, dr);

  if (t_us - trace_.back().t_us >= kTraceUs) trace_.push_back({t_us, pose_});
  tell_observers();
}

void World::move(double dl, double dr) {
  // The left wheel ahead of the right one turns the body clockwise.
  double turn = (dl - dr) / kTrackMm;  // radians
  double forward = (dl + dr) / 2;
  int steps = 1;
  if (course_) {
    double turned = degrees(std::fabs(turn));
    steps = std::max(
        1,
        static_cast<int>(std::ceil(std::max(std::fabs(forward) / kStepMm, turned / kStepDegrees))));
  }
  turn /= steps;
  forward /= steps;
  for (int i = 0; i < steps; ++i) {
    Pose next = driven(pose_, forward, turn);
    if (course_ && course_->overlaps(next, body_)) {
      // Into a wall: the wheels slip. A turn that is free is still made:
      // about a corner the wall holds, the wheels scraping round it, or
      // else about the reference point.
      Pose turned = pose_;
      turned.heading = next.heading;
      if (turn == 0) break;
      if (!pivoted(&turned) && course_->overlaps(turned, body_)) break;
      next = turned;
    }
    pose_ = next;
  }
}

bool World::pivoted(Pose* pose) const {
  // Only a corner touching the wall (within a step of it) is held there. Of
  // those about which the turn is free, the one that moves the reference
  // point least; none: the body is wedged.
  constexpr double kTouchMm = 1.5;
  const auto corners = body_.corners();
  std::optional<Pose> best;
  double best_shift = 0;
  // The front corners first, each side's left one before its right one.
  for (int n : {0, 1, 3, 2}) {
    const BodyPoint& c = corners[n];
    Point at = to_course(pose_, c);
    if (course_->gap(at.x, at.y) > kTouchMm) continue;
    // The corner stays where it is: the reference point swings round it.
    Pose p = holding(c, at, pose->heading);
    double shift = std::hypot(p.x - pose_.x, p.y - pose_.y);
    if ((!best || shift < best_shift) && !course_->overlaps(p, body_)) {
      best = p;
      best_shift = shift;
    }
  }
  if (!best) return false;
  *pose = *best;
  return true;
}

void World::follow() {
  using clock = std::chrono::steady_clock;
  auto due = clock::now();
  while (running_) {
    due += std::chrono::microseconds(kTickUs);
    std::this_thread::sleep_until(due);
    auto woke = clock::now();
    int64_t late = std::chrono::duration_cast<std::chrono::microseconds>(woke - due).count();
    std::lock_guard<std::mutex> lock(mu_);
    update(now_us());
    late = std::max<int64_t>(late, 0);
    late_.add(late);
    // After a long delay the next update is due a tick from now, not in a
    // burst to catch up.
    if (late > kTickUs) due = woke;
  }
}

}  // namespace sim
