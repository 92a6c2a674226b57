/*
 * Runs an endless measuring cycle on one thread and shares its result through two atomics. Each
 * pass gets a rate and four band counts from ball_detect; only a rate above the threshold leads on
 * to ball_quarter and the store of direction before sightings. A picture is uploaded only when its
 * rate beats the best so far.
 */
#include "vision/ball_find_thread.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/process_end.h"
#include "vision/ball_detect.h"
#include "vision/ball_quarter.h"
#include "vision/capture_image.h"

std::atomic<int> direction{0};
std::atomic<unsigned> sightings{0};

namespace {

// The comparison is strict: in a 320x240 picture 1.5 per cent is 1152 pixels, so 1153 are needed.
constexpr double kSightingRate = 1.5;  // per cent of the picture

int run(const char* command) {
  std::fflush(stdout);
  return std::system(command);
}

}  // namespace

void* ball_find_thread(void*) {
  FILE* f = std::fopen("target_color.txt", "r");
  if (f == nullptr) end_process(-1);
  int target = std::fgetc(f);
  std::fclose(f);

  double rate = 0;
  double best_rate = 0;
  for (;;) {
    // Zeroed every cycle because the measurement adds to the counters.
    int lsl = 0, lsr = 0, rsl = 0, rsr = 0;
    ball_detect(&rate, &lsl, &lsr, &rsl, &rsr, target);

    // Camera check: the copy of the picture must be there.
    run("cp thief.jpg check_img.jpg");
    int status = run("ls -f | grep check_img.jpg | wc -l");

    std::printf("white rate = %lf[%%]\n", rate);
    std::printf("lsl=%d \t lsr=%d \t rsl=%d \t rsr=%d \t\n", lsl, lsr, rsl, rsr);
    if (status != 0 || !(rate > kSightingRate)) {
      if (rate < kSightingRate)
        std::printf("ボールが見つからないよ!!\n");
      else
        std::printf("******this camera is not working!******");
      std::fflush(stdout);
      continue;
    }
    if (rate > best_rate) {
      capture_image_thief();
      best_rate = rate;
      sleep(1);
    }
    int d = ball_quarter(lsl, lsr, rsl, rsr);
    direction.store(d, std::memory_order_relaxed);
    sightings.fetch_add(1, std::memory_order_release);  // publishes the direction with it
    std::printf("怪盗の向きは  %d の方向だよ!!\n", d);
    std::fflush(stdout);
  }
}
