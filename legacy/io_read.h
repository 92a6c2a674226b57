// Controller program's build of the contact board read: the descriptor is
// an argument and the snapshot is printed.
#pragma once

// Bytes 0-7 wall sensors 1-8, bytes 8-11 contact sensors 1-4; '1' is active.
extern char io_data[12];

// Reads one snapshot from fd into io_data, then prints its twelve bytes as
// " I/O[n] = c" lines.
void io_read(int fd);
