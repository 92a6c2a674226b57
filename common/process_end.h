// The end of a program whose worker threads may still be running (the
// mission program's start-up, the heading service, the ball finder, the
// course map's loader, the controller program's thread start).
#pragma once

#include <cstdio>
#include <cstdlib>

// Flushes what was printed and ends the process with `status`, as exit()
// would, but destroys no static object: exit() would tear the picture
// library's tables down under a ball finder still reading a picture, and
// the process would crash on its way out.
// Only the two output streams are flushed: fflush(nullptr) takes every
// stream's lock, standard input's too, which the main thread holds while it
// waits for the operator's line, so a worker ending the process then would
// wait for good.
[[noreturn]] inline void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
