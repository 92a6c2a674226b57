// Starts children that sleep (a fork, system(), popen(), posix_spawn()) and
// prints what waiting for each returned and how long it took.
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/clock/probes/probe.h"

// Each section notes a start time, launches a child by one route, waits for it and passes the wait
// status to one shared printer along with that start. The two popen() sections read a line first
// and reap afterwards against the same start, so they show when the output came as well as when
// the child ended. A failed launch prints an error and the run goes on.
extern char** environ;

using probe::now_ns;

namespace {

void report(const char* what, int status, int64_t t0) {
  char how[32];
  if (WIFEXITED(status))
    snprintf(how, sizeof how, "exit %d", WEXITSTATUS(status));
  else
    snprintf(how, sizeof how, "status %d", status);
  printf("%s: %s after %" PRId64 " ns\n", what, how, now_ns() - t0);
}

}  // namespace

int main() {
  probe::start();
  int64_t t0 = now_ns();
  pid_t pid = fork();
  if (pid == 0) {
    usleep(1500000);
    _exit(7);
  }
  // A failed fork leaves -1, which is no normal exit and prints as "status -1"; the child's 7
  // prints as "exit 7".
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) perror("fork/waitpid");
  report("waitpid of a forked child that sleeps 1.5 s", status, t0);

  t0 = now_ns();
  report("system(\"sleep 2\")", system("sleep 2"), t0);

  t0 = now_ns();
  FILE* p = popen("sleep 1; echo done", "r");
  char line[64] = "";
  if (p == nullptr || fgets(line, sizeof line, p) == nullptr) perror("popen/fgets");
  line[strcspn(line, "\n")] = 0;
  printf("popen(\"sleep 1; echo done\") read \"%s\" after %" PRId64 " ns\n", line, now_ns() - t0);
  report("pclose", p ? pclose(p) : -1, t0);

  // awk prints through the C library's buffers, flushes and sleeps on.
  t0 = now_ns();
  p = popen("awk 'BEGIN { print \"hello\"; fflush(); system(\"sleep 1\") }'", "r");
  if (p == nullptr || fgets(line, sizeof line, p) == nullptr) perror("popen/fgets");
  line[strcspn(line, "\n")] = 0;
  printf("popen of awk printing, flushing, then sleeping 1 s read \"%s\" after %" PRId64 " ns\n",
         line, now_ns() - t0);
  // About 1 s from popen(), though the read above needed only the flushed line: pclose() waits
  // until awk itself ends.
  report("pclose", p ? pclose(p) : -1, t0);

  t0 = now_ns();
  // argv takes char*, so these are writable arrays, not string literals.
  char sh[] = "sh", c[] = "-c", cmd[] = "sleep 0.5; exit 3";
  char* argv[] = {sh, c, cmd, nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0 ||
      waitpid(pid, &status, 0) != pid)
    perror("posix_spawn/waitpid");
  report("posix_spawn of sh -c \"sleep 0.5; exit 3\", waitpid", status, t0);
  return 0;
}
