// Reads one word from standard input, says so, and at 2 s from its start
// crashes the way the word says: "abort" calls abort(), "null" writes
// through a null pointer.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tests/clock/probes/probe.h"

int main() {
  probe::start();
  const int64_t start = probe::now_ns();
  char word[32] = "";
  if (fgets(word, sizeof word, stdin) == nullptr) return 2;
  word[strcspn(word, "\n")] = 0;
  printf("crashing by \"%s\" at 2 s\n", word);
  timespec at = probe::ts_of(start + 2000000000LL);
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  if (strcmp(word, "abort") == 0) abort();
  // Through a pointer the compiler cannot see is null: a store, not a trap.
  volatile int* volatile nowhere = nullptr;
  if (strcmp(word, "null") == 0) *nowhere = 1;
  return 3;
}
