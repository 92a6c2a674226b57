// Motor controller packets of the older generation: the same requests as the
// mission generation's, with the exchange itself offered to other modules.
#pragma once

#include <cstdint>

// Writes `request_length` request bytes and reads `reply_length` reply bytes
// (a null reply takes a one-byte reply). 0 when the reply code is the request
// code with the top bit set; -1 otherwise, errno set (56 for a wrong code).
int motor_request(int fd, const unsigned char* request, unsigned char* reply, int request_length,
                  unsigned int reply_length);

int motor_send_clear_packet(int fd);
int motor_send_control_packet(int fd, int speed, int kp, int ki);
int motor_recv_status_packet(int fd, int8_t* speed, uint16_t* pwm, int32_t* count);
int motor_send_start_packet(int fd);
int motor_send_stop_packet(int fd);
