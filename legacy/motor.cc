// The five request functions are the mission generation's own source, built
// into this library too (see legacy/CMakeLists.txt); only the exchange is
// offered here under its name.
#include "legacy/motor.h"

#include "motor/packet_exchange.h"

int motor_request(int fd, const unsigned char* request, unsigned char* reply, int request_length,
                  unsigned int reply_length) {
  return motor_packet::exchange(fd, request, reply, request_length, reply_length);
}
