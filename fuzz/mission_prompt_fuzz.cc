// The mission program's waits for the operator at start-up: the input is the
// operator's typing. Each wait takes everything up to one line end; the end
// of input ends the program (status 1) instead of starting the robot. This
// program is linked with _Exit wrapped, so that end comes back here.
#include <setjmp.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/scripted_line.h"
#include "programs/robot_mission/mission_start.cc"

namespace {

jmp_buf ended;
bool catching = false;
int exit_status = -1;

}  // namespace

extern "C" [[noreturn]] void __real__Exit(int status);

// The program's exit while a wait runs; any other (the fuzzer's own) goes on
// to the real one.
extern "C" [[noreturn]] void __wrap__Exit(int status) {
  if (catching) {
    catching = false;
    exit_status = status;
    longjmp(ended, 1);
  }
  __real__Exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::type_on_stdin(data, size);
  size_t line_ends = 0;
  for (size_t i = 0; i < size; ++i) line_ends += data[i] == '\n';
  volatile size_t waits = 0;
  exit_status = -1;
  catching = true;
  if (setjmp(ended) == 0) {
    for (;;) {
      wait_for_operator();
      waits = waits + 1;
      if (waits > line_ends) __builtin_trap();  // a wait answered without a line end
    }
  }
  // Every line end answered one wait, and the end of input ended the run.
  if (waits != line_ends || exit_status != 1) __builtin_trap();
  return 0;
}
