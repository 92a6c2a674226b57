/*
 * Forwards each packet call to the shared exchange code, passing its result and errno through
 * unchanged.
 */
#include "motor/motor_send_recv_packet.h"

#include "motor/packet_exchange.h"

int motor_send_clear_packet(int fd) {
  return motor_packet::send_clear(fd);
}
int motor_send_control_packet(int fd, int speed, int kp, int ki) {
  return motor_packet::send_control(fd, speed, kp, ki);
}
// A good reply is stored through all three pointers, so none may be null.
int motor_recv_status_packet(int fd, int8_t* speed, uint16_t* pwm, int32_t* count) {
  return motor_packet::recv_status(fd, speed, pwm, count);
}
int motor_send_start_packet(int fd) {
  return motor_packet::send_start(fd);
}
int motor_send_stop_packet(int fd) {
  return motor_packet::send_stop(fd);
}
