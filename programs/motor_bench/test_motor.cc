// Runs one motor at a typed speed for about 6.4 s.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "legacy/motor.h"

int main() {
  char m_deg = 0;
  int speed = 0;
  printf("set motor m_deg: type l or r = ");
  fflush(stdout);
  // %c takes the very first character typed, so a leading space or an empty line is refused. The
  // line end after the letter stays in the input and is skipped by the %d that reads the speed.
  if (scanf("%c", &m_deg) != 1 || (m_deg != 'l' && m_deg != 'r')) {
    fprintf(stderr, "\n[ERROR] motor must be l or r\n");
    return -1;
  }
  printf("riget speed = ");
  fflush(stdout);
  if (scanf("%d", &speed) != 1) {
    fprintf(stderr, "\n[ERROR] speed must be a whole number\n");
    return -1;
  }
  printf("\n");
  printf("m_deg=%c, speed=%d\n", m_deg, speed);

  int fd;
  if (m_deg == 'l') {
    printf("opening left m_deg \n");
    fd = open("/dev/kebO0", O_RDWR);
    if (fd < 0) {
      fprintf(stderr, "deive open error\n");
      exit(-1);
    }
  } else {
    printf("opening right m_deg\n");
    fd = open("/dev/kebO1", O_RDWR);
    if (fd < 0) {
      fprintf(stderr, "m_deg open error\n");
      exit(-1);
    }
  }

  printf("starting \n");
  motor_send_start_packet(fd);
  // The same command goes out at every step; 49 steps of 130 ms make 6.37 s, plus the time the
  // sending takes.
  for (int i = 1; i <= 49; ++i) {
    motor_send_control_packet(fd, speed, 50, 3);
    printf("iterration = %d\n", i);
    fflush(stdout);
    usleep(130000);
  }
  // The stop packet needs fd, so it goes out before the close.
  motor_send_stop_packet(fd);

  printf("end\n");
  printf("closing m_deg...\n");
  close(fd);
  printf("end\n");
  printf("Finish!!\n");
  return 0;
}
