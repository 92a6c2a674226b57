#include "vision/img_update.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "vision/run_capture.h"

namespace {

constexpr size_t kCommandSize = 100;
constexpr useconds_t kSettleUs = 300000;

bool plain_file_name(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void img_update(const char* name, int width, int height) {
  char command[kCommandSize];
  if (!plain_file_name(name)) {
    std::fprintf(stderr,
                 "img_update: picture name refused: only letters, digits, '.', '_', '-' and '/'\n");
  } else if (std::snprintf(command, sizeof command, "uvccapture -o%s -x%d -y%d\n", name, width,
                           height) >= static_cast<int>(sizeof command)) {
    // A cut command could lose its sizes or its line end.
    std::fprintf(stderr, "img_update: picture name too long\n");
  } else {
    run_capture(command);
  }
  // Also after a refusal, so that a caller's picture cycle keeps its pace.
  usleep(kSettleUs);
}
