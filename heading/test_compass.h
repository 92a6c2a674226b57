// The heading service: finds the I2C board and the compass on its bus, has
// the operator calibrate it, and publishes the heading in `angle` every 60 ms.
#pragma once

#include <atomic>

// Degrees relative to the heading at the end of calibration, through the
// fixed mapping: 0 up to (not including) 280 while the compass works, NaN
// while it gives no valid reading, 0 until the first publication. Written
// only by compass_thread; read anywhere, whole, without a lock.
extern std::atomic<double> angle;

// Thread entry; the argument is ignored. Never returns: it publishes for the
// life of the process, or ends the process with status 1 on a start-up failure.
void* compass_thread(void* arg);
