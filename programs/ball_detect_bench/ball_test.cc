// Measures 21 pictures for the thief ball and shows where it lies.
#include <cstdio>

#include "vision/ball_detect.h"
#include "vision/ball_quarter.h"

int main() {
  // The target letter, read as the ball finder reads it.
  FILE* f = std::fopen("target_color.txt", "r");
  if (f == nullptr) {
    std::fprintf(stderr, "[ERROR] cannot open : target_color.txt\n");
    return -1;
  }
  int target = std::fgetc(f);
  std::fclose(f);

  double rate = 0;
  for (int i = 0; i < 21; ++i) {
    int lsl = 0, lsr = 0, rsl = 0, rsr = 0;
    ball_detect(&rate, &lsl, &lsr, &rsl, &rsr, target);
    std::printf("white rate = %lf[%%]\n", rate);
    if (rate > 3.0) {
      std::printf("lsl=%d \t lsr=%d \t rsl=%d \t rsr=%d \t\n", lsl, lsr, rsl, rsr);
      std::printf("怪盗の向きは  %d の方向だよ!!\n", ball_quarter(lsl, lsr, rsl, rsr));
    } else {
      std::printf("ボールが見つからないよ!!\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
