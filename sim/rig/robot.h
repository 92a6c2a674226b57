// A whole simulated robot for a sandbox run: the two wheel controllers, the
// contact board, the ultrasonic board, the I2C board with the compass at
// 0x60, the body on the course, and a model per sensor feeding its device.
//
//   sim::SimRobotConfig cfg;
//   cfg.course_csv = "4,0,1,0,0,0\n";
//   cfg.start = {.x = 2250, .y = 250, .heading = 0.5};
//   sim::SimRobot robot(cfg);
//   sim::Sandbox box;
//   robot.attach(box);           // every /dev path, course.csv, target_color.txt, camera
//   robot.set_fault(sim::FaultDevice::I2cBoard, sim::FaultKind::Unplugged, true);
//   box.input("\n\n");
//   box.start("compass_run_bench");
//   ... robot.trace(), robot.contacts(), robot.photos()
//
// Data flows one way: the program's bytes move the wheels, the world moves
// the body, the models read the body and answer through the devices.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/devices/compass_device.h"
#include "sim/devices/contact_board.h"
#include "sim/devices/i2c_board.h"
#include "sim/devices/motor_controller.h"
#include "sim/devices/ultrasonic_board.h"
#include "sim/rig/rig.h"
#include "sim/rig/robot_config.h"
#include "sim/sandbox/sandbox.h"
#include "sim/world/bumpers.h"
#include "sim/world/camera.h"
#include "sim/world/compass_model.h"
#include "sim/world/course.h"
#include "sim/world/rangers.h"
#include "sim/world/world.h"

namespace sim {

// Where the thief ran to (a place on the course, mm), and when (now_us()).
struct ThiefRun : Point {
  int64_t t_us = 0;
};

class SimRobot {
 public:
  static constexpr uint8_t kCompassAddress = 0x60;
  static constexpr const char* kMotor0Path = "/dev/kebO0";
  static constexpr const char* kMotor1Path = "/dev/kebO1";
  static constexpr const char* kContactPath = "/dev/irs_ts_ws";
  static constexpr const char* kUltrasonicPath = "/dev/ttyS0";
  static constexpr const char* kI2cPath = "/dev/ttyUSB-KEBO0";

  explicit SimRobot(SimRobotConfig config = {});
  ~SimRobot();
  SimRobot(const SimRobot&) = delete;
  SimRobot& operator=(const SimRobot&) = delete;

  // Attaches every device path, writes course.csv and target_color.txt into
  // the working directory, puts the stand-in commands on PATH and points the
  // capture command at this robot's camera. The box must outlive the faults
  // switched through it.
  void attach(Sandbox& box);

  // Switches a device's fault on or off (rig.h). Unplugged: its file
  // vanishes and its line goes dead; plugged in again, the file leads to a
  // fresh line. Silent: it stays but answers nothing. The camera fails or
  // hangs, the disk fills, through the stand-in capture command. Needs
  // attach() first.
  void set_fault(FaultDevice device, FaultKind kind, bool on);

  const SimRobotConfig& config() const { return config_; }

  // The emulators, for a test that reaches a device itself (a stalled
  // wheel, a wrong reply code, ...).
  MotorController& left() { return config_.wiring == Wiring::Mission ? kebo1_ : kebo0_; }
  MotorController& right() { return config_.wiring == Wiring::Mission ? kebo0_ : kebo1_; }
  MotorController& kebo0() { return kebo0_; }
  MotorController& kebo1() { return kebo1_; }
  ContactBoard& contact_board() { return contact_board_; }
  UltrasonicBoard& ultrasonic_board() { return ultrasonic_board_; }
  I2cBoard& i2c_board() { return i2c_board_; }
  CompassDevice& compass() { return *compass_; }
  World& world() { return *world_; }
  Camera* camera() { return camera_.get(); }  // null when off
  Bumpers& bumpers() { return bumpers_; }
  Rangers& rangers() { return rangers_; }
  CompassModel& compass_model() { return compass_model_; }

  // The records: the true pose over time, every bumper press and release,
  // every photo, the world's update lateness, the controllers' reply delays.
  std::vector<PoseSample> trace() const { return world_->trace(); }
  std::vector<ContactEvent> contacts() const { return bumpers_.events(); }
  std::vector<Photo> photos() const;
  // Every run of the thief, in order: where to and when.
  std::vector<ThiefRun> thief_runs() const;
  World::Lateness lateness() const { return world_->lateness(); }
  // Both motor controllers' request-to-reply times as served.
  Delays reply_delays() const {
    DelayHistogram both = kebo0_.reply_delays();
    both += kebo1_.reply_delays();
    return both.summary();
  }
  // True once the robot has been put down at the start (see `start`).
  bool put_down() const { return put_down_; }

 private:
  void operator_watch();
  void thief_watch();
  bool operator_look();
  void thief_look();
  static constexpr int64_t kOperatorLookUs = 2000;
  static constexpr int64_t kThiefLookUs = 20000;
  int measured_at_end_ = -1;  // compass measurements when the calibration ended
  size_t thief_at_ = 0;       // the ball's place: its start or a hideout
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  // The emulator behind a device of the terminal, and its device path.
  PtyDevice& device_of(FaultDevice device, const char** path);

  SimRobotConfig config_;
  Sandbox* box_ = nullptr;  // where the devices are attached
  mutable std::mutex runs_mu_;
  std::vector<ThiefRun> thief_runs_;
  MotorController kebo0_{"kebO0"};
  MotorController kebo1_{"kebO1"};
  ContactBoard contact_board_;
  UltrasonicBoard ultrasonic_board_;
  I2cBoard i2c_board_{"ttyUSB-KEBO0"};
  std::shared_ptr<CompassDevice> compass_ = std::make_shared<CompassDevice>();
  Bumpers bumpers_;
  Rangers rangers_;
  CompassModel compass_model_;
  // Made after everything it reports to, destroyed before it.
  std::unique_ptr<World> world_;
  std::unique_ptr<Camera> camera_;
  std::atomic<bool> put_down_{false};
  std::atomic<bool> running_{true};
  std::thread operator_;
  std::thread thief_;
};

}  // namespace sim
