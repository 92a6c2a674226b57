// The I2C board console's prompts: the input is the operator's typing, read
// entry after entry by the console's own reading and taken as hex numbers
// as its prompts take them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#define main i2c_board_console_main_unused
#include "programs/i2c_board_console/test_i2c.cc"
#undef main

#include "fuzz/scripted_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::type_on_stdin(data, size);
  char entry[kEntrySize];
  char path[kPathSize];
  for (;;) {
    bool overlong = false;
    if (!readEntry(entry, &overlong)) break;
    size_t length = std::strlen(entry);
    if (length >= kEntrySize) __builtin_trap();
    uint8_t value = static_cast<uint8_t>(readHex(entry) & 0xFF);
    (void)value;
    entry[strcspn(entry, "\n")] = '\0';
    std::snprintf(path, sizeof path, "%s%s", kBusPrefix, entry);
  }
  return 0;
}
