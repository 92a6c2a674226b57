// The motor link against a controller whose every reply byte comes from the
// input: the five packet requests and the handle calls built on them, in an
// order the input chooses.
//
// Input: one byte n, then n calls of two bytes each (which call, its
// argument), then the controller's replies.
#include <cstddef>
#include <cstdint>

#include "fuzz/scripted_line.h"
#include "motor/motor.h"
#include "motor/motor_send_recv_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t calls = data[0] % 16;
  if (size < 1 + 2 * calls) return 0;
  const uint8_t* plan = data + 1;
  fuzz::ScriptedLine line(plan + 2 * calls, size - 1 - 2 * calls);
  int fd = line.fd();

  MotorHandle handle{};
  handle.fd = fd;
  for (size_t i = 0; i < calls; ++i) {
    uint8_t arg = plan[2 * i + 1];
    int8_t speed = 11;
    uint16_t pwm = 22;
    int32_t count = 33;
    switch (plan[2 * i] % 12) {
      case 0:
        motor_send_clear_packet(fd);
        break;
      case 1:
        motor_send_control_packet(fd, static_cast<int8_t>(arg), 50, 3);
        break;
      case 2:
        // A failed status leaves what the caller had.
        if (motor_recv_status_packet(fd, &speed, &pwm, &count) != 0 &&
            (speed != 11 || pwm != 22 || count != 33))
          __builtin_trap();
        break;
      case 3:
        motor_send_start_packet(fd);
        break;
      case 4:
        motor_send_stop_packet(fd);
        break;
      case 5:
        motor_set_speed(&handle, static_cast<int8_t>(arg) / 8.0f);
        break;
      case 6:
        motor_get_speed(&handle);
        break;
      case 7:
        motor_brake(&handle);
        break;
      case 8:
        // Far counts too: a run sets what it has just read.
        motor_set_count(&handle, static_cast<int32_t>(0x01010101u * arg));
        break;
      case 9:
        motor_get_count(&handle);
        break;
      case 10:
        motor_set_kp(&handle, arg);
        break;
      case 11:
        motor_set_ki(&handle, arg);
        break;
    }
  }
  return 0;
}
