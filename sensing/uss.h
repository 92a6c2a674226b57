// The ultrasonic sensor array: range requests to the sensor board on
// /dev/ttyS0 and the latest range of each sensor. Offered alike by the
// module's three builds (sensing/uss.cc, legacy/uss.cc, legacy/uss_older.cc).
#pragma once

#include <atomic>

// Latest range of sensors 1 to 4 in cm (slot 0 is sensor 1); 0 until read.
// Written by the sweeps only; read anywhere without a lock.
extern std::atomic<int> uss[4];

// One request: the board's reading + 20, the build's no-echo value when the
// sensor heard no echo, 20 when the board does not answer, -1 for a channel
// outside 0-4 (nothing is sent then).
int uss_read(int channel);

// Thread entry: sweeps channels 1 to count (the integer in the pointer)
// forever, storing each range 70 ms (controller build: 50 ms) after it was
// measured. Ends itself with exit value -1 at a refused channel.
void* uss_read_thread(void* count);

// One sweep over channels 1 to count, 50 ms after each request.
void uss_read_all(int count);
// The same as a thread entry, the count carried in the pointer.
void* uss_read_all(void* count);
