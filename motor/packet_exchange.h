// The request/reply exchange with a motor controller, shared by both
// generations' packet modules. The mission module keeps it internal; the older
// one offers it as motor_request.
#pragma once

#include <cstdint>

namespace motor_packet {

int exchange(int fd, const unsigned char* request, unsigned char* reply, int request_length,
             unsigned int reply_length);

int send_clear(int fd);
int send_control(int fd, int speed, int kp, int ki);
int recv_status(int fd, int8_t* speed, uint16_t* pwm, int32_t* count);
int send_start(int fd);
int send_stop(int fd);

}  // namespace motor_packet
