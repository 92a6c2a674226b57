// Motor handles: one per wheel controller, hiding the packet requests.
#pragma once

#include <cstdint>

struct MotorHandle {
  int fd;
  uint8_t started;    // 1 after a start request since the last stop
  int8_t last_speed;  // controller speed last sent
  uint8_t kp;         // gains last sent
  uint8_t ki;
  int32_t count_offset;  // added to the controller's count when read
};

// Opens the controller at `path` and leaves it stopped with kp 50, ki 3,
// speed 0 and count 0. Returns 0 and stores the handle in *handle, or -1 (the
// out pointer is then left as it was).
int motor_open(const char* path, MotorHandle** handle);
// Zero gains and speed, brake, close the device and free the handle.
void motor_close(MotorHandle* handle);

// Speed in handle units (one tenth of the controller's unit), rounded and
// clamped to the controller's signed byte; starts the controller if braked.
void motor_set_speed(MotorHandle* handle, float speed);
// The controller's reported speed in handle units; 0 when the controller
// cannot be asked.
float motor_get_speed(MotorHandle* handle);
void motor_brake(MotorHandle* handle);

// Clears the controller's count and makes the handle count on from `count`.
int motor_set_count(MotorHandle* handle, int count);
// The controller's count plus the offset; when the controller cannot be asked,
// the offset alone (the count the handle had at its last setting).
int motor_get_count(MotorHandle* handle);

void motor_set_kp(MotorHandle* handle, uint8_t kp);
void motor_set_ki(MotorHandle* handle, uint8_t ki);
int motor_get_kp(MotorHandle* handle);
int motor_get_ki(MotorHandle* handle);
