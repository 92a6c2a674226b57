// A program of its own around legacy_run_obj: every operation is there, and
// the matching law gives its corrections.
#include <cstdio>

#include "legacy/run.h"

int main() {
  void (*ops[])() = {reinterpret_cast<void (*)()>(run_straight_set),
                     reinterpret_cast<void (*)()>(run_rotate_set),
                     reinterpret_cast<void (*)()>(run_circle_set),
                     run_straight,
                     run_rotate,
                     run_circle,
                     reinterpret_cast<void (*)()>(run_stop)};
  for (auto op : ops)
    if (op == nullptr) return 1;
  run_pid_v_init();
  if (run_pid_v(10) != 3 || run_pid_v(3) != 0 || run_pid_v(1000) != 127) {
    std::fprintf(stderr, "legacy_run_obj: wrong corrections\n");
    return 1;
  }
  return 0;
}
