// The capture bench's treasure number prompt: the input is the operator's
// typing, read by the bench's own number reading until it refuses.
#include <cstddef>
#include <cstdint>

#define main capture_bench_main_unused
#include "programs/capture_bench/test_capture_image.cc"
#undef main

#include "fuzz/scripted_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::type_on_stdin(data, size);
  int n = 0;
  // Each number read leaves the rest for the next; the input always ends.
  for (size_t taken = 0; read_number(&n); ++taken)
    if (taken > size) __builtin_trap();
  return 0;
}
