// Opening and closing of both motor controllers as the two-motor benches do
// it, into the generation's fd1 (/dev/kebO0) and fd2 (/dev/kebO1).
#pragma once

// Prints its progress; on a failed open prints why and exits with status -1.
void bench_open_motors();
// Closes both and prints the closing lines.
void bench_close_motors();
