// Waits on conditions, mutexes, semaphores, an atomic and a thread's end,
// each either timing out or ended by another thread at a known moment, and
// prints what each wait returned and how long it took.
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/clock/probes/probe.h"

using namespace std::chrono_literals;
using probe::now_ns;

namespace {

// Callers put the wait itself in the argument for `result`: arguments are evaluated before the
// body runs, so now_ns() here is read after the wait has ended.
void report(const char* what, const char* result, int64_t t0) {
  printf("%s: %s after %" PRId64 " ns\n", what, result, now_ns() - t0);
}

const char* error_name(int e) {
  return e == 0 ? "0" : e == ETIMEDOUT ? "ETIMEDOUT" : e == EDEADLK ? "EDEADLK" : strerror(e);
}

// Turns a relative wait into the absolute CLOCK_REALTIME deadline that the timed pthread and
// semaphore calls take by default.
timespec calendar_in(int64_t ns) {
  return probe::ts_of(now_ns(CLOCK_REALTIME) + ns);
}

// Nobody signals either condition, so a valid wait ends at its deadline. The mutex stays locked
// between the waits; each wait releases it while blocked and holds it again on return.
void cond_waits() {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t calendar = PTHREAD_COND_INITIALIZER;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The clock belongs to the condition and is fixed at pthread_cond_init(), so it must be set on
  // the attributes first.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_t monotonic;
  pthread_cond_init(&monotonic, &attr);

  pthread_mutex_lock(&m);
  int64_t t0 = now_ns();
  timespec at = calendar_in(500000000LL);
  report("pthread_cond_timedwait, calendar clock, 0.5 s",
         error_name(pthread_cond_timedwait(&calendar, &m, &at)), t0);
  t0 = now_ns();
  at = probe::ts_of(t0 + 600000000LL);
  report("pthread_cond_timedwait, a condition on the monotonic clock, 0.6 s",
         error_name(pthread_cond_timedwait(&monotonic, &m, &at)), t0);
  t0 = now_ns();
  at = probe::ts_of(t0 + 700000000LL);
  // The clock named in the call governs this wait, so a condition made for the calendar clock can
  // take a monotonic deadline.
  report("pthread_cond_clockwait, monotonic clock, 0.7 s",
         error_name(pthread_cond_clockwait(&calendar, &m, CLOCK_MONOTONIC, &at)), t0);
  t0 = now_ns();
  at = probe::ts_of(0);
  report("pthread_cond_timedwait until 1970-01-01, long past",
         error_name(pthread_cond_timedwait(&calendar, &m, &at)), t0);
  t0 = now_ns();
  at = calendar_in(0);
  // One past the largest valid tv_nsec, 999999999: the call returns EINVAL without waiting, and
  // error_name() prints its strerror() text.
  at.tv_nsec = 1000000000L;
  report("pthread_cond_timedwait with 1000000000 ns",
         error_name(pthread_cond_timedwait(&calendar, &m, &at)), t0);
  pthread_mutex_unlock(&m);
  pthread_cond_destroy(&monotonic);
}

void std_cond_waits() {
  std::mutex m;
  std::condition_variable cv;
  bool told = false;
  std::unique_lock<std::mutex> lock(m);
  int64_t t0 = now_ns();
  auto r = cv.wait_for(lock, 1500ms);
  report("std::condition_variable::wait_for 1.5 s, nobody notifies",
         r == std::cv_status::timeout ? "timeout" : "no_timeout", t0);

  // This thread holds m until wait_for() releases it, so the notifier cannot set `told` and notify
  // before the wait has begun.
  std::thread notifier([&] {
    std::this_thread::sleep_for(300ms);
    std::lock_guard<std::mutex> g(m);
    told = true;
    cv.notify_one();
  });
  t0 = now_ns();
  // The predicate sends a spurious wakeup back to waiting; the result is the value of `told` at
  // the end.
  bool woken = cv.wait_for(lock, 5s, [&] { return told; });
  report("std::condition_variable::wait_for 5 s, notified from a thread after 0.3 s",
         woken ? "notified" : "timeout", t0);
  // Must come before the join: after a timeout the notifier may still need m, and joining with it
  // locked would deadlock.
  lock.unlock();
  notifier.join();
}

void mutex_waits() {
  static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  // The holder takes the mutex, sleeps 0.6 s with it and lets it go.
  std::thread holder([] {
    pthread_mutex_lock(&m);
    usleep(600000);
    pthread_mutex_unlock(&m);
  });
  // Gives the holder time to lock first. From its start, the timed lock begins at 0.1 s and gives
  // up at 0.35 s; the plain lock then waits until the release at 0.6 s, hence 0.25 s.
  usleep(100000);
  int64_t t0 = now_ns();
  timespec at = calendar_in(250000000LL);
  report("pthread_mutex_timedlock 0.25 s, held by a sleeping thread",
         error_name(pthread_mutex_timedlock(&m, &at)), t0);
  t0 = now_ns();
  report("pthread_mutex_lock, held by a thread that lets it go 0.25 s later",
         error_name(pthread_mutex_lock(&m)), t0);
  pthread_mutex_unlock(&m);
  holder.join();

  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // With this type a second lock by the owner returns EDEADLK; a normal mutex would block for
  // ever.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t checked;
  pthread_mutex_init(&checked, &attr);
  pthread_mutex_lock(&checked);
  t0 = now_ns();
  report("pthread_mutex_lock of an error-checking mutex this thread holds",
         error_name(pthread_mutex_lock(&checked)), t0);
  pthread_mutex_unlock(&checked);
  pthread_mutex_destroy(&checked);
}

void semaphore_waits() {
  static sem_t s;
  sem_init(&s, 0, 0);
  int64_t t0 = now_ns();
  timespec at = calendar_in(350000000LL);
  int r = sem_timedwait(&s, &at);
  // Semaphore calls return -1 and put the code in errno, unlike the pthread calls, which return
  // it.
  report("sem_timedwait 0.35 s, nobody posts", r == 0 ? "0" : error_name(errno), t0);
  std::thread poster([] {
    usleep(450000);
    sem_post(&s);
  });
  t0 = now_ns();
  // The timed-out wait took nothing and the count is still 0, so this blocks until the post.
  r = sem_wait(&s);
  report("sem_wait, posted from a thread after 0.45 s", r == 0 ? "0" : error_name(errno), t0);
  poster.join();
  sem_destroy(&s);
}

void atomic_wait() {
  std::atomic<int> word{0};
  std::thread setter([&] {
    std::this_thread::sleep_for(400ms);
    word = 1;
    word.notify_one();
  });
  int64_t t0 = now_ns();
  // Returns only once the value differs from 0. If the store came first it would return at once,
  // so no wakeup can be missed.
  word.wait(0);
  char result[32];
  snprintf(result, sizeof result, "reads %d", word.load());
  report("std::atomic<int>::wait(0), set and notified from a thread after 0.4 s", result, t0);
  // The setter uses `word` by reference, so it must end before this function returns.
  setter.join();
}

void* sleep_then_end(void*) {
  usleep(800000);
  return nullptr;
}

void join_wait() {
  pthread_t t;
  pthread_create(&t, nullptr, sleep_then_end, nullptr);
  // Read after the thread is created, so the figure can fall slightly short of 0.8 s.
  int64_t t0 = now_ns();
  report("pthread_join of a thread that sleeps 0.8 s", error_name(pthread_join(t, nullptr)), t0);
}

}  // namespace

int main() {
  probe::start();
  cond_waits();
  std_cond_waits();
  mutex_waits();
  semaphore_waits();
  atomic_wait();
  join_wait();
  return 0;
}
