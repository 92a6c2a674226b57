// The simulated robot: a differential-drive body whose wheels are two
// emulated motor controllers, on the one course (walls and ball) the world
// owns. The body follows the wheels' travel; whatever senses the body (the
// compass, the bumpers and rangers) subscribes to its pose and reads the
// course it is handed.
//
//   sim::MotorController left{"kebO1"}, right{"kebO0"};
//   sim::World world(left, right, {.heading = 90});
//   world.on_update([&](const sim::Pose& p) { compass.set_heading(p.heading); });
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "sim/devices/motor_controller.h"
#include "sim/world/course.h"
#include "sim/world/lateness.h"

namespace sim {

struct PoseSample {
  int64_t t_us;  // now_us() time line, shared with the device logs
  Pose pose;
};

class World {
 public:
  static constexpr double kMmPerCount = 1.4226180301666664;

  // Reply latency of the two controllers. They sit on the USB bus: a request
  // goes out in the next 1 ms frame and the reply comes back in a frame
  // after it, so a full-speed device answers in 1 to 2 ms. 1.5 ms keeps a
  // control step of four exchanges at about 6 ms, as on the robot.
  static constexpr int64_t kReplyLatencyUs = 1500;
  // How often the body follows the wheels on its own (a query always brings
  // it up to date first).
  static constexpr int64_t kTickUs = 2000;
  // Against a course the body moves in steps of at most this much, each
  // tested for walls, so it stops within a step of one.
  static constexpr double kStepMm = 1.0;
  static constexpr double kStepDegrees = 0.25;
  // The trace keeps one pose per this interval.
  static constexpr int64_t kTraceUs = 10000;

  // Sets the controllers' reply latency and starts following their wheels.
  World(MotorController& left, MotorController& right, Pose start = {},
        int64_t reply_latency_us = kReplyLatencyUs);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The pose now.
  Pose pose();
  // Picks the robot up and puts it down at `p` (the wheels' travel until now
  // does not move it).
  void place(const Pose& p);
  // Called after every update with the new pose, on the world's thread or on
  // the caller of pose()/place(), until the world is destroyed: what an
  // observer refers to must outlive the world.
  void on_update(std::function<void(const Pose&)> observer);
  // The same for a sensor model, handed the course (read-only, valid only
  // during the call; an empty course when the world has none) with the pose.
  void on_update(std::function<void(const Pose&, const Course&)> observer);

  // Runs `f` between two updates, so that what it does to both wheels the
  // world sees at once. `f` must not call the world.
  template <class F>
  void between_updates(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    f();
  }

  // The true pose over time, one sample per kTraceUs.
  std::vector<PoseSample> trace() const;

  // Walls (and the ball) the body cannot pass: a move that would make the
  // body overlap them is not made, while the wheels go on turning (they
  // slip). Without a course the body moves freely.
  void set_course(const Course& course, const BodyShape& body = {});
  // Moves the ball on the course (or takes it away).
  void set_ball(const std::optional<Ball>& ball);
  // A copy (keep it while using what it refers to, such as walls()); the
  // camera renders from one.
  Course course() const;
  BodyShape body() const;

  // Wheel slip: each wheel's travel reaches the floor scaled by 1 + e, e
  // drawn from a normal distribution of this standard deviation (a fraction;
  // 0, the default, is no slip) afresh for every step of kTickUs, the same
  // however often the world is updated within it.
  void set_slip(double sigma, uint64_t seed = 1);

  // How late the world's own updates come after their due time. Queries
  // bring the body up to date at once either way; lateness shows how coarse
  // the steps between them got.
  using Lateness = sim::Lateness;
  Lateness lateness() const;

 private:
  void update(int64_t t_us);        // mu_ held
  void move(double dl, double dr);  // mu_ held
  // `pose` (the body turned on the spot, its step into a wall) turned about
  // a corner touching the wall instead, where that is free; false if none
  // is. mu_ held.
  bool pivoted(Pose* pose) const;
  void follow();
  void tell_observers();  // mu_ held

  MotorController& left_;
  MotorController& right_;
  mutable std::mutex mu_;
  Pose pose_;
  double travel_left_ = 0;  // counts, as last seen
  double travel_right_ = 0;
  std::vector<std::function<void(const Pose&, const Course&)>> observers_;
  std::vector<PoseSample> trace_;
  std::optional<Course> course_;
  BodyShape body_;
  double slip_ = 0;
  uint64_t slip_seed_ = 1;
  // Lateness of the world's own updates.
  DelayHistogram late_;
  std::atomic<bool> running_{true};
  // Whether the world still exists, for its steps on the simulated clock.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::thread thread_;
};

}  // namespace sim
