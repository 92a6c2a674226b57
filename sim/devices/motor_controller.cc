/*
 * Cuts the host's bytes into requests, applies them to a simulated wheel and answers them.
 * on_input does the framing; handle first brings the wheel up to the present, then applies the
 * request and builds, spoils or replaces the reply. Wheel, fault, scripted replies and exchange
 * record share mu_, which is released before logging and sending. drive_pauses works afterwards on
 * a list of exchanges and needs no controller.
 */
#include "sim/devices/motor_controller.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr uint8_t kClear = 0x00;
constexpr uint8_t kControl = 0x01;
constexpr uint8_t kStatus = 0x02;
constexpr uint8_t kStart = 0x04;
constexpr uint8_t kStop = 0x08;

// An unknown code counts as a one-byte request, so a stray byte is consumed alone and framing
// resumes at the next one.
size_t request_length(uint8_t code) {
  return code == kControl ? 4 : 1;
}

}  // namespace

void WheelModel::advance(double seconds) {
  if (seconds <= 0) return;
  if (stalled) {
    speed = 0;
    return;
  }
  // A started wheel with both gains at zero gets no drive and coasts down like a stopped one.
  bool driven = started && (kp != 0 || ki != 0);
  double goal = driven ? target : 0.0;
  // A smaller kp means a slower rise: 50 gives 0.08 s and 25 gives 0.16 s. With kp 0 and a nonzero
  // ki the divisor is 1, and the resulting 4 s is clamped to 2 s.
  double tau = driven ? kRiseSeconds * 50.0 / std::max<int>(kp, 1) : kBrakeSeconds;
  tau = std::clamp(tau, 0.01, 2.0);
  double before = speed;
  // Closed-form decay towards the goal, so with unchanged inputs two 10 ms steps end where one 20
  // ms step does, up to rounding. From rest with goal 20 and kp 50, 0.08 s brings the speed to
  // about 12.6.
  speed = goal + (speed - goal) * std::exp(-seconds / tau);
  // Distance is the integral of the speed over the interval.
  double mean = goal + (before - goal) * tau / seconds * (1 - std::exp(-seconds / tau));
  // Speed is per 100 ms, hence the division by 0.1: a mean of 20 over 0.5 s adds 100 counts.
  count += mean * seconds / 0.1;
  travel += mean * seconds / 0.1;
}

int8_t WheelModel::reported_speed() const {
  return static_cast<int8_t>(std::clamp(std::lround(speed), -128L, 127L));
}

uint16_t WheelModel::pwm() const {
  if (!started) return 0;
  if (stalled) return 1023;
  // Eight PWM steps per unit of speed: speed 20 reads 160, and from about 128 the value stays at
  // 1023.
  return static_cast<uint16_t>(std::min(1023.0, std::fabs(speed) * 8.0));
}

int32_t WheelModel::reported_count() const {
  // Rounds down on both sides of zero, so -0.5 reads -1. The double keeps the fraction, so short
  // steps are not lost.
  return static_cast<int32_t>(std::floor(count));
}

MotorController::MotorController(std::string name)
    : PtyDevice(std::move(name)), wheel_time_us_(now_us()) {
  start();
}

MotorController::~MotorController() {
  // Ends the serving thread while this class's members still exist; the base destructor runs only
  // after they are gone.
  stop();
}

void MotorController::set_latency_us(int64_t us) {
  std::lock_guard<std::mutex> lock(mu_);
  latency_us_ = us;
}

void MotorController::set_fault(Fault fault, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = fault;
  fault_times_ = times;
}

void MotorController::script_reply(std::vector<uint8_t> reply) {
  std::lock_guard<std::mutex> lock(mu_);
  scripted_.push_back(std::move(reply));
}

WheelModel MotorController::wheel() const {
  std::lock_guard<std::mutex> lock(mu_);
  return wheel_;
}

void MotorController::set_wheel(const WheelModel& w) {
  std::lock_guard<std::mutex> lock(mu_);
  // wheel_time_us_ is untouched, so the next advance applies the new state to all the time since
  // the last one. Call advance_to(now_us()) first if it is to count from now.
  wheel_ = w;
}

void MotorController::advance_to(int64_t t_us) {
  std::lock_guard<std::mutex> lock(mu_);
  // Both a world and the request path may advance the wheel, so a time already passed is ignored
  // and no interval is counted twice.
  if (t_us <= wheel_time_us_) return;
  wheel_.advance((t_us - wheel_time_us_) / 1e6);
  wheel_time_us_ = t_us;
}

std::vector<MotorController::Exchange> MotorController::exchanges() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exchanges_;
}

std::vector<std::vector<uint8_t>> MotorController::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::vector<uint8_t>> out;
  for (const auto& e : exchanges_) out.push_back(e.request);
  return out;
}

int MotorController::count_requests(uint8_t code) const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(
      std::count_if(exchanges_.begin(), exchanges_.end(),
                    [code](const Exchange& e) { return e.request[0] == code; }));
}

void MotorController::clear_exchanges() {
  std::lock_guard<std::mutex> lock(mu_);
  exchanges_.clear();
}

void MotorController::on_input(const uint8_t* data, size_t size) {
  partial_.insert(partial_.end(), data, data + size);
  while (!partial_.empty()) {
    size_t need = request_length(partial_[0]);
    // An incomplete request stays in partial_ for the next read: 01 14 waits until 32 00 arrives,
    // then all four bytes are handled together.
    if (partial_.size() < need) return;
    std::vector<uint8_t> request(partial_.begin(), partial_.begin() + need);
    partial_.erase(partial_.begin(), partial_.begin() + need);
    handle(request);
  }
}

void MotorController::handle(const std::vector<uint8_t>& request) {
  int64_t now = now_us();
  // Must come before the request is applied, so the elapsed time runs under the old target and
  // gains, and before the lock, since advance_to takes mu_ itself.
  advance_to(now);
  std::vector<uint8_t> reply;
  int64_t latency;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Fault fault = fault_;
    // The fault was copied first, so the last counted request still suffers it. A count of -1 is
    // never lowered and the fault stays.
    if (fault_times_ > 0 && --fault_times_ == 0) fault_ = Fault::None;
    wheel_.stalled = fault == Fault::Stall;
    uint8_t code = request[0];
    bool known = true;
    switch (code) {
      case kClear:
        wheel_.count = 0;
        break;
      case kControl:
        wheel_.target = static_cast<int8_t>(request[1]);
        wheel_.kp = request[2];
        wheel_.ki = request[3];
        break;
      case kStatus:
        break;
      case kStart:
        wheel_.started = true;
        break;
      case kStop:
        wheel_.started = false;
        break;
      default:
        known = false;  // a real controller ignores what it does not know
    }
    if (known && fault != Fault::NoReply && !silent()) {
      reply.push_back(static_cast<uint8_t>(code | 0x80));
      if (code == kStatus) {
        int8_t speed = wheel_.reported_speed();
        uint16_t pwm = wheel_.pwm();
        uint32_t count = static_cast<uint32_t>(wheel_.reported_count());
        reply.push_back(static_cast<uint8_t>(speed));
        reply.push_back(static_cast<uint8_t>(pwm & 0xFF));
        reply.push_back(static_cast<uint8_t>(pwm >> 8));
        // Low byte first: a count of -2 goes out as FE FF FF FF. A full status reply is 8 bytes:
        // code, speed, two of PWM, four of count.
        for (int i = 0; i < 4; ++i) reply.push_back(static_cast<uint8_t>(count >> (8 * i)));
      }
      if (fault == Fault::WrongCode) reply[0] = code;
      if (fault == Fault::ShortReply) reply.resize((reply.size() + 1) / 2);
    }
    // A scripted reply wins over faults and unknown codes, though the request has already acted on
    // the wheel. An empty one means no answer; while silent, the queue is kept.
    if (!scripted_.empty() && !silent()) {
      reply = std::move(scripted_.front());
      scripted_.erase(scripted_.begin());
    }
    exchanges_.push_back(Exchange{now, request, reply});
    latency = latency_us_;
  }
  // Logged after the exchange is stored, so a waiter woken by this entry already finds it in
  // exchanges().
  log_.add(LogEntry::Kind::Received, request);
  if (reply.empty()) return;
  if (latency > 0) {
    send_later(std::move(reply), latency, now);
  } else {
    send(reply);
    note_reply(now);
  }
}

std::vector<DrivePause> drive_pauses(const std::vector<MotorController::Exchange>& exchanges,
                                     int64_t longer_than_us) {
  std::vector<DrivePause> out;
  bool started = false;
  int8_t target = 0;
  for (size_t i = 0; i < exchanges.size(); ++i) {
    // Judged by the state before request i, so a gap ended by a stop still counts. After a start
    // and target 20, requests at 0 and 50 ms with a limit of 20 ms give one pause.
    if (i > 0 && started && target != 0 &&
        exchanges[i].t_us - exchanges[i - 1].t_us > longer_than_us)
      out.push_back({exchanges[i - 1].t_us, exchanges[i].t_us});
    const auto& r = exchanges[i].request;
    if (r.empty()) continue;
    if (r[0] == kControl && r.size() >= 2) target = static_cast<int8_t>(r[1]);
    if (r[0] == kStart) started = true;
    if (r[0] == kStop) started = false;
  }
  return out;
}

}  // namespace sim
