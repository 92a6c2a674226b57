// The contact and wall sensor board, read as 12-byte snapshots from fd4.
#pragma once

// Bytes 0-7 wall sensors 1-8, bytes 8-11 contact sensors 1-4; '1' is active,
// anything else inactive. All 0 until the first read.
extern char io_data[12];

// Reads one snapshot from fd4 into io_data; a failed read changes nothing,
// a short one only the bytes it delivered.
void io_read();

// Whether contact sensor byte `byte` of the last snapshot is active. Static:
// the object modules that use it keep no outside symbol for it.
static inline bool touching(int byte) {
  return io_data[byte] == '1';
}
