// Request/reply packets of a wheel motor controller (mission generation).
// Every function returns 0 when the controller answered with the right reply
// code, -1 otherwise with errno set and a diagnostic on standard error.
#pragma once

#include <cstdint>

int motor_send_clear_packet(int fd);
// speed, kp and ki are sent as their low eight bits.
int motor_send_control_packet(int fd, int speed, int kp, int ki);
// On failure the three out-parameters are left as they were.
int motor_recv_status_packet(int fd, int8_t* speed, uint16_t* pwm, int32_t* count);
int motor_send_start_packet(int fd);
int motor_send_stop_packet(int fd);
