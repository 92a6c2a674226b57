#include "vision/capture_image.h"

#include <cstdio>
#include <cstdlib>

#include "vision/run_capture.h"

namespace {

constexpr size_t kCommandSize = 100;

void run(const char* command) {
  std::fflush(stdout);
  [[maybe_unused]] int status = std::system(command);
}

}  // namespace

void capture_image(int n) {
  // At most 55 characters with any int, so the buffer always holds it whole.
  char command[kCommandSize];
  std::snprintf(command, sizeof command, "uvccapture -otreasure_%d.jpg -x320 -y240 -q100", n);
  // A capture given up leaves an older picture of the number, or none, to
  // the upload, as a failed one does.
  run_capture(command);
  std::snprintf(command, sizeof command, "python sshsample.py treasure_%d.jpg", n);
  run(command);
}

void capture_image_thief() {
  char command[kCommandSize];
  std::snprintf(command, sizeof command, "python sshsample.py thief.jpg");
  run(command);
}
