// The controller program's passage check does nothing; the working one is
// behaviours/area_passway.cc, delivered as passway_obj.
#include "behaviours/area_passway.h"

int area_passway() {
  return 0;
}
