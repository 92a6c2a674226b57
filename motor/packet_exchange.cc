#include "motor/packet_exchange.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace motor_packet {

namespace {

constexpr int kBadRequestCode = 56;  // EBADRQC on Linux
// How long to wait for the rest of a reply whose first bytes have come; the
// controller sends a reply in one piece, so a gap this long means it is short.
constexpr int kRestOfReplyMs = 100;

// Reads the rest of a reply whose first `got` bytes have come. A reply that
// stops short is a failed read rather than half a status of stale bytes.
int read_rest(int fd, unsigned char* reply, unsigned int length, unsigned int got) {
  while (got < length) {
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, kRestOfReplyMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) {
      errno = EIO;
      return -1;
    }
    ssize_t n = read(fd, reply + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      errno = EIO;
      return -1;
    }
    got += static_cast<unsigned int>(n);
  }
  return 0;
}

}  // namespace

int exchange(int fd, const unsigned char* request, unsigned char* reply, int request_length,
             unsigned int reply_length) {
  if (request == nullptr) {
    errno = EINVAL;
    return -1;
  }
  unsigned char scratch = 0;
  if (reply == nullptr) {
    if (reply_length > 1) {
      errno = EINVAL;
      return -1;
    }
    reply = &scratch;
    reply_length = 1;
  }
  if (write(fd, request, static_cast<size_t>(request_length)) < 0) {
    int kept = errno;
    perror("Send");
    fprintf(stderr, "errno : %d\n", kept);
    errno = kept;
    return -1;
  }
  // The first read blocks like the driver's, and the code byte is judged as
  // soon as it is there. No byte at all is no reply code either.
  ssize_t got = read(fd, reply, reply_length);
  bool code_right = got > 0 && reply[0] == static_cast<unsigned char>(request[0] | 0x80);
  if (got < 0 ||
      (code_right && read_rest(fd, reply, reply_length, static_cast<unsigned int>(got)) < 0)) {
    int kept = errno;
    perror("Recv");
    errno = kept;
    return -1;
  }
  if (code_right) return 0;
  errno = kBadRequestCode;
  perror("ReqCode");
  errno = kBadRequestCode;
  return -1;
}

namespace {

int one_byte(int fd, unsigned char code) {
  return exchange(fd, &code, nullptr, 1, 1);
}

}  // namespace

int send_clear(int fd) {
  return one_byte(fd, 0x00);
}
int send_start(int fd) {
  return one_byte(fd, 0x04);
}
int send_stop(int fd) {
  return one_byte(fd, 0x08);
}

int send_control(int fd, int speed, int kp, int ki) {
  const unsigned char request[4] = {0x01, static_cast<unsigned char>(speed),
                                    static_cast<unsigned char>(kp), static_cast<unsigned char>(ki)};
  return exchange(fd, request, nullptr, 4, 1);
}

int recv_status(int fd, int8_t* speed, uint16_t* pwm, int32_t* count) {
  const unsigned char request = 0x02;
  unsigned char reply[8] = {};
  int rc = exchange(fd, &request, reply, 1, 8);
  if (rc != 0) return rc;
  *speed = static_cast<int8_t>(reply[1]);
  *pwm = static_cast<uint16_t>(reply[2] | (reply[3] << 8));
  *count = static_cast<int32_t>(
      static_cast<uint32_t>(reply[4]) | (static_cast<uint32_t>(reply[5]) << 8) |
      (static_cast<uint32_t>(reply[6]) << 16) | (static_cast<uint32_t>(reply[7]) << 24));
  return 0;
}

}  // namespace motor_packet
