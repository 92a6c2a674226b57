/* The simulated clock's library: clock reads and sleeps. */
#include "sim/clock/preload.h"

/* --- clock reads ----------------------------------------------------------- */

static void fill_ts(clockid_t clock, struct timespec* t) {
  int64_t ns = sim_now();
  if (calendar(clock)) ns += LOAD(&S->epoch_ns);
  t->tv_sec = (time_t)(ns / 1000000000LL);
  t->tv_nsec = (long)(ns % 1000000000LL);
}

/* The kernel tells which clocks there are (an unknown id fails as it
 * would); the time read is the simulation's, whatever the clock. */
EXPORT int clock_gettime(clockid_t clock, struct timespec* t) {
  if (!active()) return real_clock_gettime(clock, t);
  struct timespec real;
  if (real_clock_gettime(clock, &real) != 0) return -1;
  fill_ts(clock, t);
  return 0;
}

EXPORT int gettimeofday(struct timeval* tv, void* tz) {
  if (!active()) return real_gettimeofday(tv, tz);
  struct timespec t;
  fill_ts(CLOCK_REALTIME, &t);
  tv->tv_sec = t.tv_sec;
  tv->tv_usec = t.tv_nsec / 1000;
  return 0;
}

EXPORT time_t time(time_t* out) {
  if (!active()) return real_time(out);
  struct timespec t;
  fill_ts(CLOCK_REALTIME, &t);
  if (out) *out = t.tv_sec;
  return t.tv_sec;
}

/* --- sleeps ---------------------------------------------------------------- */

int sim_sleep_until(int64_t deadline, const char* call) {
  if (deadline <= sim_now()) {
    /* A sleep of nothing still lets time move on for the others. */
    deadline = sim_now();
  }
  wait_for(LS_KEY_NONE, 0, 0, deadline, call);
  return 0;
}

/* `rem` is written only when a signal cuts a sleep short, which none here
 * is: C++'s sleep_for passes its request as `rem` too. */
EXPORT int nanosleep(const struct timespec* req, struct timespec* rem) {
  if (!active()) return real_nanosleep(req, rem);
  if (req == NULL || !valid_ts(req)) {
    errno = EINVAL;
    return -1;
  }
  return sim_sleep_until(after(ts_ns(req)), "nanosleep");
}

EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req,
                           struct timespec* rem) {
  if (!active()) return real_clock_nanosleep(clock, flags, req, rem);
  if (req == NULL || !valid_ts(req)) return EINVAL;
  int64_t deadline =
      (flags & TIMER_ABSTIME) ? abs_deadline(clock, ts_ns(req)) : after(ts_ns(req));
  sim_sleep_until(deadline, "clock_nanosleep");
  return 0;
}

EXPORT int usleep(useconds_t us) {
  if (!active()) return real_usleep(us);
  return sim_sleep_until(after((int64_t)us * 1000), "usleep");
}

EXPORT unsigned sleep(unsigned s) {
  if (!active()) return real_sleep(s);
  sim_sleep_until(after((int64_t)s * 1000000000LL), "sleep");
  return 0;
}

EXPORT int pause(void) {
  if (!active()) return real_pause();
  wait_for(LS_KEY_NONE, 0, 0, -1, "pause");
  /* The run is over: wait as the program meant to. */
  return real_pause();
}

/* Others that are ready go first; with none, time moves on to its next
 * event (a loop of yields is a wait, not a spin that holds time still). */
EXPORT int sched_yield(void) {
  if (!active()) return real_sched_yield();
  if (!holding()) return 0;
  note_call("sched_yield");
  ls_lock(S);
  int others = 0;
  for (int i = 0; i < LS_SLOTS && !others; ++i) {
    uint32_t st = LOAD(&S->slots[i].state);
    others = i != me && (st == LS_READY || st == LS_PENDING);
  }
  if (others) {
    ls_make_ready(S, me, LS_WOKE_NONE);
    ls_pass_token(S);
    ls_unlock(S);
    ls_wait_token(S, me);
    return 0;
  }
  ls_unlock(S);
  wait_for(LS_KEY_ADVANCE, 0, 0, -1, "sched_yield");
  return 0;
}
