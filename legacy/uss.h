// Controller build of the ultrasonic module: the mission build's interface
// plus the single request under its own name, for this generation's modules.
#pragma once

#include "sensing/uss.h"

// One request, as uss_read; no echo reads 99999.
int uss_get(int channel);
