// Asks the ultrasonic board (/dev/ttyS0) and the I2C board
// (/dev/ttyUSB-KEBO0) once each on lines whose reads time out (VMIN 0,
// VTIME n), and prints what each read returned and how long it took. The
// scenario keeps the I2C board silent and the ultrasonic board silent for
// its first 3 s: the ultrasonic board is asked once more after that.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "tests/clock/probes/probe.h"

using probe::now_ns;

namespace {

int open_line(const char* path, speed_t speed, cc_t vtime) {
  int fd = open(path, O_RDWR | O_NOCTTY);
  if (fd < 0) {
    perror(path);
    return -1;
  }
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = vtime;
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

void ask(const char* what, int fd, const unsigned char* request, size_t n) {
  if (write(fd, request, n) != static_cast<ssize_t>(n)) perror("write");
  unsigned char reply[16];
  int64_t t0 = now_ns();
  ssize_t got = read(fd, reply, sizeof reply);
  printf("%s: read %zd bytes after %" PRId64 " ns\n", what, got, now_ns() - t0);
}

}  // namespace

int main() {
  probe::start();
  int uss = open_line("/dev/ttyS0", B9600, 12);
  int i2c = open_line("/dev/ttyUSB-KEBO0", B230400, 5);
  if (uss < 0 || i2c < 0) return 2;
  const unsigned char channel1[] = {1};
  const unsigned char compass_probe[] = {0x60 << 1, 0};
  ask("ultrasonic board, silent, VTIME 12", uss, channel1, sizeof channel1);
  ask("I2C board, silent, VTIME 5", i2c, compass_probe, sizeof compass_probe);

  termios tio{};
  tcgetattr(i2c, &tio);
  tio.c_cc[VTIME] = 0;
  tcsetattr(i2c, TCSANOW, &tio);
  ask("I2C board, silent, VTIME 0", i2c, compass_probe, sizeof compass_probe);

  sleep(3);
  ask("ultrasonic board, answering again, VTIME 12", uss, channel1, sizeof channel1);
  return 0;
}
