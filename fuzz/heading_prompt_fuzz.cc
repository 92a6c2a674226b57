// The heading service's prompts: every answer the operator types goes through
// the service's own line reading (and so does every line of the board list).
// The input is the operator's typing, read line after line as the prompts
// read it, each line then made into the bus path and the compass address.
#include <cstddef>
#include <cstdint>
#include <cstring>

#define main heading_service_main_unused
#include "heading/test_compass.cc"
#undef main

#include "fuzz/scripted_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::type_on_stdin(data, size);
  char entry[kTextSize];
  char path[kTextSize];
  while (std::fgets(entry, kTextSize, stdin) != nullptr) {
    bool whole = take_line(entry, stdin);
    size_t length = std::strlen(entry);
    if (length >= kTextSize) __builtin_trap();
    if (whole && std::memchr(entry, '\n', length) != nullptr) __builtin_trap();
    std::snprintf(path, sizeof path, "%s%s", kBoardPrefix, entry);
    int address = static_cast<int>(std::strtol(entry, nullptr, 16) & 0xFF);
    if (address < 0 || address > 0xFF) __builtin_trap();
  }
  return 0;
}
