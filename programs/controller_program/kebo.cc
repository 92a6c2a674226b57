// The earlier controller program: opens the ultrasonic line, both motor
// controllers and the contact board, then runs the controller thread and one
// ultrasonic pass over sensors 1 to 3.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "behaviours/controller_all.h"
#include "common/legacy_common.h"
#include "common/process_end.h"
#include "common/round_robin.h"
#include "legacy/uss.h"

namespace {

constexpr int kPriority = 20;
constexpr intptr_t kUssSensors = 3;

// The first two devices say only that a device file is missing.
int open_or_explain(const char* path, int flags) {
  int fd = open(path, flags);
  if (fd < 0) {
    if (errno == ENOENT) {
      printf("no such file\n");
      fflush(stdout);
    }
    exit(-1);
  }
  return fd;
}

int open_or_fail(const char* path, int flags, const char* message) {
  int fd = open(path, flags);
  if (fd < 0) {
    fflush(stdout);
    fprintf(stderr, "%s", message);
    exit(-1);
  }
  return fd;
}

// A thread that could not be started would be waited for by an id that
// names no thread.
void start_thread(pthread_t* id, const pthread_attr_t* attr, void* (*entry)(void*), void* arg,
                  const char* name) {
  int rc = pthread_create(id, attr, entry, arg);
  if (rc != 0) {
    fflush(stdout);
    fprintf(stderr, "[ERROR] cannot create the %s thread : %s\n", name, strerror(rc));
    end_process(-1);  // the thread started before may be running
  }
}

}  // namespace

int main() {
  printf("opening device...\n");
  fflush(stdout);
  fd0 = open_or_explain("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
  fd1 = open_or_explain("/dev/kebO0", O_RDWR);
  fd2 = open_or_fail("/dev/kebO1", O_RDWR, "fd2 open error\n");
  fd4 = open_or_fail("/dev/irs_ts_ws", O_RDONLY, "fd4 open error\n");

  round_robin_attributes(&attr_controller, kPriority);
  printf("Controller thread create..\n");
  fflush(stdout);
  start_thread(&controller_task, &attr_controller, controller, nullptr, "controller");

  round_robin_attributes(&attr_uss, kPriority);
  printf("USS thread create..\n");
  fflush(stdout);
  void* (*pass)(void*) = uss_read_all;
  start_thread(&uss_task, &attr_uss, pass, reinterpret_cast<void*>(kUssSensors), "uss");

  pthread_join(uss_task, nullptr);
  pthread_join(controller_task, nullptr);
  close(fd0);
  close(fd1);
  close(fd2);
  close(fd4);
  return 0;
}
