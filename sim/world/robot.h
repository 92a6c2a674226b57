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

#include "sim/devices/contact_board.h"
#include "sim/devices/i2c_board.h"
#include "sim/devices/motor_controller.h"
#include "sim/devices/ultrasonic_board.h"
#include "sim/sandbox/sandbox.h"
#include "sim/world/bumpers.h"
#include "sim/world/camera.h"
#include "sim/world/compass_model.h"
#include "sim/world/course.h"
#include "sim/world/rangers.h"
#include "sim/world/world.h"

namespace sim {

// Which controller drives which wheel. The mission generation opens its
// left wheel on /dev/kebO1 and its right on /dev/kebO0; the older one opens
// /dev/kebO0 as its left wheel.
enum class Wiring { Mission, Legacy };

// A place on the course (mm), and when the thief ran there (now_us()).
struct ThiefPlace {
  double x = 0;
  double y = 0;
  int64_t t_us = 0;
};

struct SimRobotConfig {
  std::string course_csv;  // course.csv as the programs read it (empty: no walls)
  // Where the robot stands when the run starts. The robot first faces course
  // heading 0 at this spot until the heading service has taken its zero
  // (the end of calibration and the reading after it), then the operator
  // puts it down here. A program that waits for a heading other than 0
  // waits for ever if this heading is exactly 0 and the compass has no
  // noise: the operator never puts it down that exactly.
  Pose start{.x = 2250, .y = 250, .heading = 0.5};
  // false: stand at `start` from the first moment (a program without the
  // heading service never ends a calibration).
  bool calibrate_facing_zero = true;
  std::optional<Ball> ball;
  // The thief runs: once the reference point comes within `flee_mm` of the
  // ball's centre, the ball moves to the next of `hideouts` (after the last,
  // back to where it lay first, and round again), skipping a place as near
  // the body as that. 0 or no hideouts: it stays put.
  double thief_flee_mm = 0;
  std::vector<ThiefPlace> thief_hideouts;
  char target_colour = 'r';  // the letter written into target_color.txt
  Wiring wiring = Wiring::Mission;
  int64_t reply_latency_us = World::kReplyLatencyUs;  // both controllers
  double wheel_slip = 0;                              // World::set_slip
  uint64_t seed = 1;
  BodyShape body;
  Bumpers::Settings bumpers;
  Rangers::Settings rangers;
  CompassModel::Settings compass;
  bool camera = true;  // false: the capture command finds no camera
  CameraSettings camera_settings;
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
  // capture command at this robot's camera.
  void attach(Sandbox& box);

  const SimRobotConfig& config() const { return config_; }

  // The emulators (for faults: silence, hang-up, a stalled wheel, ...).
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
  // every photo, the world's update lateness.
  std::vector<PoseSample> trace() const { return world_->trace(); }
  std::vector<ContactEvent> contacts() const { return bumpers_.events(); }
  std::vector<Photo> photos() const;
  // Every run of the thief, in order: where to and when.
  std::vector<ThiefPlace> thief_runs() const;
  World::Lateness lateness() const { return world_->lateness(); }
  // True once the robot has been put down at the start (see `start`).
  bool put_down() const { return put_down_; }

 private:
  void operator_watch();
  void thief_watch();

  SimRobotConfig config_;
  // The walls and the ball as the sensor models see them; the ball moves
  // when the thief runs (the world holds its own copy for the body).
  mutable std::mutex course_mu_;
  Course course_;
  mutable std::mutex runs_mu_;
  std::vector<ThiefPlace> thief_runs_;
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
