// A program of its own around patrol_obj: every operation is there, and the
// turn targets come out as the module gives them.
#include <cstdio>

#include "behaviours/junkai.h"

int main() {
  void (*ops[])() = {
      brake, reinterpret_cast<void (*)()>(rotate), reinterpret_cast<void (*)()>(straight),
      reinterpret_cast<void (*)()>(straight_ts), reinterpret_cast<void (*)()>(junkai)};
  for (auto op : ops)
    if (op == nullptr) return 1;
  if (rotate_target(375) != 15 || rotate_target(300) != 279 || rotate_target(-10) != 0) {
    std::fprintf(stderr, "patrol_obj: wrong turn targets\n");
    return 1;
  }
  return junkai_now_us() > 0 ? 0 : 1;
}
