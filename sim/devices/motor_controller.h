// Emulated wheel motor controller: the five requests of the packet protocol,
// a speed loop that drives the wheel towards the target while started, and an
// encoder count.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/devices/pty_device.h"

namespace sim {

// The wheel and the controller's speed loop. Speeds are in the controller's
// unit, encoder counts per 100 ms; time is advanced by whoever owns the clock.
struct WheelModel {
  int8_t target = 0;
  uint8_t kp = 0;
  uint8_t ki = 0;
  bool started = false;
  bool stalled = false;  // wheel blocked: no motion, full drive
  double speed = 0;      // counts per 100 ms
  double count = 0;      // counts since the last clear
  double travel = 0;     // counts since power-up, never cleared: what the world follows

  // Time constants of the speed loop with the usual gains (kp 50), and of
  // the motor coasting down once stopped.
  static constexpr double kRiseSeconds = 0.08;
  static constexpr double kBrakeSeconds = 0.03;

  void advance(double seconds);
  int8_t reported_speed() const;
  uint16_t pwm() const;
  int32_t reported_count() const;
};

class MotorController : public PtyDevice {
 public:
  enum class Fault {
    None,
    NoReply,     // the request is taken but not answered (silent: all of them)
    WrongCode,   // the reply's first byte is not code | 0x80
    ShortReply,  // only the first half of the reply is sent
    Stall,       // replies are fine, the wheel does not turn
  };

  // One framed request and the reply it got (empty if none was sent).
  struct Exchange {
    int64_t t_us;
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
  };

  explicit MotorController(std::string name = "motor");
  ~MotorController() override;

  // Delay between a complete request and its reply.
  void set_latency_us(int64_t us);
  // A fault for the next `times` requests (-1: until set back to None).
  void set_fault(Fault fault, int times = -1);

  // Replies to give, in order, to the next requests instead of the computed
  // ones (any bytes at all: for odd or garbled controllers).
  void script_reply(std::vector<uint8_t> reply);

  WheelModel wheel() const;
  void set_wheel(const WheelModel& w);
  // Advances the wheel to the given time (now_us() time line). The emulator
  // does this itself before every request; a world may do it more often.
  void advance_to(int64_t t_us);

  std::vector<Exchange> exchanges() const;
  std::vector<std::vector<uint8_t>> requests() const;
  int count_requests(uint8_t code) const;
  void clear_exchanges();

 protected:
  void on_input(const uint8_t* data, size_t size) override;

 private:
  void handle(const std::vector<uint8_t>& request);

  mutable std::mutex mu_;
  WheelModel wheel_;
  int64_t wheel_time_us_;
  int64_t latency_us_ = 0;
  Fault fault_ = Fault::None;
  int fault_times_ = 0;
  std::vector<uint8_t> partial_;
  std::vector<Exchange> exchanges_;
  std::vector<std::vector<uint8_t>> scripted_;
};

// A pause between two requests to a controller while its wheel was driven
// (started, with a nonzero target), in now_us() time: a driving program asks
// every few milliseconds, so a long one is a program held up or held off.
struct DrivePause {
  int64_t from_us, to_us;
  int64_t length_us() const { return to_us - from_us; }
};
// The pauses of more than `longer_than_us`, in order.
std::vector<DrivePause> drive_pauses(const std::vector<MotorController::Exchange>& exchanges,
                                     int64_t longer_than_us);

}  // namespace sim
