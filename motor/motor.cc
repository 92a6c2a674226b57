#include "motor/motor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <new>

#include "motor/motor_send_recv_packet.h"

namespace {

constexpr uint8_t kDefaultKp = 50;
constexpr uint8_t kDefaultKi = 3;

int8_t to_controller_speed(float speed) {
  // Computed wide and rounded once to single precision, so -12.8 lands on
  // exactly -128 and is not clamped.
  float a = static_cast<float>(1000.0 * speed / 100.0);
  // A speed that is no number (a NaN from a failed heading, say) has no
  // conversion to a byte: it drives nothing.
  if (std::isnan(a)) return 0;
  if (a < -128.0f) return -128;
  if (a > 127.0f) return 127;
  return static_cast<int8_t>(static_cast<int>(a + 0.5));
}

}  // namespace

int motor_open(const char* path, MotorHandle** handle) {
  MotorHandle* m = new (std::nothrow) MotorHandle{};
  if (m == nullptr) return -1;
  m->fd = open(path, O_RDWR);
  if (m->fd < 0) {
    delete m;
    return -1;
  }
  motor_set_kp(m, kDefaultKp);
  motor_set_ki(m, kDefaultKi);
  motor_set_count(m, 0);
  motor_set_speed(m, 0.0f);
  motor_brake(m);
  *handle = m;
  return 0;
}

void motor_close(MotorHandle* handle) {
  motor_set_kp(handle, 0);
  motor_set_ki(handle, 0);
  motor_set_speed(handle, 0.0f);
  motor_brake(handle);
  close(handle->fd);
  delete handle;
}

void motor_set_speed(MotorHandle* handle, float speed) {
  int8_t value = to_controller_speed(speed);
  motor_send_control_packet(handle->fd, value, handle->kp, handle->ki);
  handle->last_speed = value;
  if (!handle->started) {
    motor_send_start_packet(handle->fd);
    handle->started = 1;
  }
}

float motor_get_speed(MotorHandle* handle) {
  int8_t speed = 0;
  uint16_t pwm = 0;
  int32_t count = 0;
  motor_recv_status_packet(handle->fd, &speed, &pwm, &count);
  return speed * 100 / 1000.0f;
}

void motor_brake(MotorHandle* handle) {
  motor_send_stop_packet(handle->fd);
  handle->started = 0;
}

int motor_set_count(MotorHandle* handle, int count) {
  motor_send_clear_packet(handle->fd);
  handle->count_offset = count;
  return count;
}

int motor_get_count(MotorHandle* handle) {
  int8_t speed = 0;
  uint16_t pwm = 0;
  int32_t count = 0;
  motor_recv_status_packet(handle->fd, &speed, &pwm, &count);
  // The sum wraps as a 32-bit counter does: a count near the end of its range
  // (or a garbled reply) plus the offset must not overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(count) +
                              static_cast<uint32_t>(handle->count_offset));
}

void motor_set_kp(MotorHandle* handle, uint8_t kp) {
  motor_send_control_packet(handle->fd, handle->last_speed, kp, handle->ki);
  handle->kp = kp;
}

void motor_set_ki(MotorHandle* handle, uint8_t ki) {
  motor_send_control_packet(handle->fd, handle->last_speed, handle->kp, ki);
  handle->ki = ki;
}

int motor_get_kp(MotorHandle* handle) {
  return handle->kp;
}
int motor_get_ki(MotorHandle* handle) {
  return handle->ki;
}
