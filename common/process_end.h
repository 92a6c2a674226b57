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
[[noreturn]] inline void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}
