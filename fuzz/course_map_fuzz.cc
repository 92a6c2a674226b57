// The course map loader fed arbitrary files: the input is "course.csv" in the
// working directory (a folder of this run's own), loaded by mapping(), and
// then the map is asked for every distance it can give.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "navigation/coordinates.h"

namespace {

char dir[] = "/tmp/course_map_fuzz.XXXXXX";

void leave_no_folder() {
  unlink("course.csv");
  rmdir(dir);
}

void enter_own_folder() {
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
  std::atexit(leave_no_folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool entered = false;
  if (!entered) {
    enter_own_folder();
    entered = true;
  }
  FILE* file = std::fopen("course.csv", "w");
  if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size)) std::abort();
  std::fclose(file);

  std::memset(square, 0, sizeof square);
  if (mapping() != 0) __builtin_trap();
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j)
      for (int k = 0; k < 4; ++k) {
        int d = distance(i * 500.0f + 250, j * 500.0f + 250, k);
        if (d < -1 || d > 9) __builtin_trap();
      }
  return 0;
}
