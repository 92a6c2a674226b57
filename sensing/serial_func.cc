#include "sensing/serial_func.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kWaitMs = 50;

}  // namespace

int set_serial_port(int fd, struct termios* saved) {
  tcgetattr(fd, saved);
  // A fresh record: nothing of the previous settings may leak through.
  struct termios line;
  std::memset(&line, 0, sizeof line);
  line.c_iflag = IGNPAR;
  line.c_oflag = 0;
  line.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
  line.c_lflag = 0;
  line.c_line = 0;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  cfsetispeed(&line, B9600);
  cfsetospeed(&line, B9600);
  // A reply read after this cannot be a stale byte of an earlier exchange.
  tcflush(fd, TCIFLUSH);
  tcsetattr(fd, TCSANOW, &line);
  return 0;
}

void close_serial_port(int fd, struct termios* saved) {
  tcsetattr(fd, TCSANOW, saved);
  close(fd);
}

int get_serial_char(int fd) {
  // poll rather than select: a descriptor number above FD_SETSIZE must not
  // overrun a descriptor set, and an invalid one (-1) just waits out the time.
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, kWaitMs) <= 0) return 0;
  if (!(p.revents & POLLIN)) {
    // Hung up or in error: no byte can come, but the caller still gets the
    // full wait, so a dead line never turns its reader into a spin.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) poll(nullptr, 0, kWaitMs);
    return 0;
  }
  unsigned char c = 0;
  if (read(fd, &c, 1) != 1) return 0;
  return c;
}

int put_serial_char(int fd, int c) {
  unsigned char byte = static_cast<unsigned char>(c & 0xFF);
  return write(fd, &byte, 1) == 1 ? 0 : -1;
}

int put_serial_string(int fd, const char* text) {
  size_t length = std::strlen(text);
  return write(fd, text, length) == static_cast<ssize_t>(length) ? 0 : -1;
}
