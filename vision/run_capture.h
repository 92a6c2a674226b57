// Runs the capture command through the shell, as system() would, but with a
// bound: a camera that hangs must not hold the caller (the patrol at a
// treasure spot, the ball finder's cycle) for ever.
#pragma once

// How long a capture may take before it is given up.
constexpr int kCaptureLimitMs = 10000;

// Runs `command` with "/bin/sh -c" and waits for it at most `limit_ms`. A
// command still running then is ended with whatever it started (a line on
// standard error says so). Returns the wait status, or -1 when it could not
// be started or had to be ended.
int run_capture(const char* command, int limit_ms = kCaptureLimitMs);
