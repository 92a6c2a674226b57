// Motor controller packets of the older generation: the same requests as the
// mission generation's, with the exchange itself offered to other modules.
#pragma once

#include "motor/motor_send_recv_packet.h"

// Writes `request_length` request bytes and reads `reply_length` reply bytes
// (a null reply takes a one-byte reply). 0 when the reply code is the request
// code with the top bit set; -1 otherwise, errno set (56 for a wrong code).
int motor_request(int fd, const unsigned char* request, unsigned char* reply, int request_length,
                  unsigned int reply_length);
