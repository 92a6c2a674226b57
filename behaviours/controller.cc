/*
 * Runs a constant table of legs and photos in order, each step holding up the next, and drops the
 * rest once the time limit has passed.
 */
#include "behaviours/controller.h"

#include <cstdio>

#include "behaviours/run_absolute.h"
#include "common/clock.h"
#include "vision/capture_image.h"

namespace {

constexpr int64_t kRunLimitUs = 180'000'000;

// One step of the route: a leg, or a treasure photo when `photo` is set.
struct Step {
  // Treasure numbers must not be 0, which marks a leg; a photo step ignores the other fields.
  int photo;
  int axis;
  float target;
  float heading;
};

// A turn-only row repeats a coordinate already reached: with y near 4250, {0, 1, 4250, 0} leaves
// less than 7 mm ahead, so run_absolute turns without driving.
constexpr Step kRoute[] = {
    {0, 0, 1250, 270},  // (1250, 250)
    {1, 0, 0, 0},       //
    {0, 1, 2000, 0},    // (1250, 2000)
    {0, 0, 750, 270},   // (750, 2000)
    {3, 0, 0, 0},       //
    {0, 0, 1250, 90},   // (1250, 2000)
    {2, 0, 0, 0},       //
    {0, 1, 4250, 0},    // (1250, 4250)
    {0, 0, 750, 270},   // (750, 4250)
    {4, 0, 0, 0},       //
    {0, 0, 1750, 90},   // (1750, 4250)
    {0, 1, 4250, 0},    // turn only
    {5, 0, 0, 0},       //
    {0, 0, 2250, 90},   // (2250, 4250)
    {0, 1, 3750, 180},  // (2250, 3750)
    {0, 0, 2250, 90},   // turn only
};

}  // namespace

int64_t (*controller_now_us)() = monotonic_us;

int controller() {
  int64_t start = controller_now_us();
  for (const Step& step : kRoute) {
    if (controller_now_us() - start >= kRunLimitUs) {
      printf("3分経過");
      fflush(stdout);
      return 0;
    }
    if (step.photo != 0)
      capture_image(step.photo);
    else
      run_absolute(step.axis, step.target, step.heading);
  }
  return 0;
}
