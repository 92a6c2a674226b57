// A program of its own around chase_obj: the operations are there, the
// module's variables start at their values, and tracking does nothing.
#include <cstdio>

#include "behaviours/chase_try.h"

int main() {
  if (speed != 15.0f || x != 500.0f || x_margin != 20.0f || dir_margin != 2.0) {
    std::fprintf(stderr, "chase_obj: wrong initial values\n");
    return 1;
  }
  void (*ops[])() = {reinterpret_cast<void (*)()>(scouting), reinterpret_cast<void (*)()>(chase),
                     tracking, scouting_step, chase_forget};
  for (auto op : ops)
    if (op == nullptr) return 1;
  tracking();
  return 0;
}
