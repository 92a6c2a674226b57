// The waypoint route: legs to absolute course positions, kept by the
// position estimator (which must be running), with five treasure photos.
#pragma once

#include <cstdint>

// Drives the route from the start (2250, 250) one step after the other; the
// front contact's correction looks walls up in the course map, which the
// program loads first (mapping()). The three-minute run limit is looked at before
// every step: at the limit it prints "3分経過" and returns at once (a step in
// progress always runs to its end). Always 0.
int controller();

// The clock the run limit is measured on, in microseconds (an elapsed-time
// clock; replaceable to try the limit without waiting for it).
extern int64_t (*controller_now_us)();
