// A program for the sandbox's leak checking test: it leaks or it does not,
// and it ends from its main thread or from a worker while the main thread
// still waits, holding memory on its stack.
//   leak_probe leak|keep main|thread
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Volatile, so the allocation cannot be optimised away.
void* volatile leaked;

__attribute__((noinline)) void leak() {
  leaked = std::malloc(48);
  leaked = nullptr;  // the only pointer to it is gone
}

void* end_from_worker(void*) {
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // Held by the main thread's stack to the end: in use, not leaked.
  char* held = static_cast<char*>(std::malloc(64));
  std::snprintf(held, 64, "held");
  if (std::strcmp(argv[1], "leak") == 0) leak();
  if (std::strcmp(argv[2], "thread") == 0) {
    pthread_t worker;
    pthread_create(&worker, nullptr, end_from_worker, nullptr);
    for (;;) pause();
  }
  std::puts(held);
  std::free(held);
  return 1;
}
