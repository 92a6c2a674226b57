/* The simulated clock's library: the i686 C library's variants with a
 * 64-bit time, which a 32-bit program built with 64-bit time calls. */
#include "sim/clock/preload.h"

/* --- the 64-bit time variants of the i686 C library ------------------------ */

#if defined(__i386__)
struct ts64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  /* Brings the struct to 16 bytes, as i386 aligns int64_t to 4 and would otherwise end it at 12.
     fill_ts64 zeroes it so that callers get no leftover stack bytes. */
  int32_t pad;
};
struct tv64 {
  int64_t tv_sec;
  int64_t tv_usec;
};

static int64_t ts64_ns(const struct ts64* t) {
  return sec_ns(t->tv_sec, t->tv_nsec);
}

/* For lengths of time and for clock_nanosleep. The lock, semaphore and condition waits check only
   tv_nsec, so negative seconds are no EINVAL there. */
static int valid_ts64(const struct ts64* t) {
  return t->tv_sec >= 0 && valid_ns(t->tv_nsec);
}

/* Declares real_<name> and the function that looks it up on first use. RTLD_NEXT searches the
   libraries after this one; a plain lookup could find the wrapper itself and recurse without end.
   Each wrapper resolves before its active() test, since the inactive path calls the pointer at
   once. */
#define REAL64(ret, name, args) \
  static ret(*real_##name) args; \
  static void resolve_##name(void) { \
    if (!real_##name) real_##name = (__typeof__(real_##name))dlsym(RTLD_NEXT, #name); \
  }

REAL64(int, __clock_gettime64, (clockid_t, struct ts64*))
REAL64(int, __gettimeofday64, (struct tv64*, void*))
REAL64(int64_t, __time64, (int64_t*))
REAL64(int, __nanosleep64, (const struct ts64*, struct ts64*))
REAL64(int, __clock_nanosleep_time64, (clockid_t, int, const struct ts64*, struct ts64*))
REAL64(int, __ppoll64, (struct pollfd*, nfds_t, const struct ts64*, const sigset_t*))
REAL64(int, __pselect64, (int, fd_set*, fd_set*, fd_set*, const struct ts64*, const sigset_t*))
REAL64(int, __select64, (int, fd_set*, fd_set*, fd_set*, struct tv64*))
REAL64(int, __pthread_cond_timedwait64, (pthread_cond_t*, pthread_mutex_t*, const struct ts64*))
REAL64(int, __pthread_cond_clockwait64,
       (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct ts64*))
REAL64(int, __sem_timedwait64, (sem_t*, const struct ts64*))
REAL64(int, __pthread_mutex_timedlock64, (pthread_mutex_t*, const struct ts64*))

static void fill_ts64(clockid_t clock, struct ts64* t) {
  int64_t ns = sim_now();
  /* Only calendar clocks get the epoch added; the others show simulated time as it is. A sum of
     1500000000 ns becomes tv_sec 1 and tv_nsec 500000000. */
  if (calendar(clock)) ns += LOAD(&S->epoch_ns);
  t->tv_sec = ns / 1000000000LL;
  t->tv_nsec = (int32_t)(ns % 1000000000LL);
  t->pad = 0;
}

EXPORT int __clock_gettime64(clockid_t clock, struct ts64* t) {
  resolve___clock_gettime64();
  if (!active()) return real___clock_gettime64(clock, t);
  struct ts64 real;
  /* Only the verdict counts: a clock id that the C library refuses fails here with its errno and
     leaves `t` untouched. The time put in `real` is dropped. */
  if (real___clock_gettime64(clock, &real) != 0) return -1;
  fill_ts64(clock, t);
  return 0;
}

EXPORT int __gettimeofday64(struct tv64* tv, void* tz) {
  resolve___gettimeofday64();
  if (!active()) return real___gettimeofday64(tv, tz);
  if (tv) {
    struct ts64 t;
    fill_ts64(CLOCK_REALTIME, &t);
    tv->tv_sec = t.tv_sec;
    /* Cut, not rounded: 999999999 ns gives 999999 us, so the field never reaches a full second. */
    tv->tv_usec = t.tv_nsec / 1000;
  }
  return 0;
}

EXPORT int64_t __time64(int64_t* out) {
  resolve___time64();
  if (!active()) return real___time64(out);
  struct ts64 t;
  fill_ts64(CLOCK_REALTIME, &t);
  if (out) *out = t.tv_sec;
  return t.tv_sec;
}

EXPORT int __nanosleep64(const struct ts64* req, struct ts64* rem) {
  resolve___nanosleep64();
  if (!active()) return real___nanosleep64(req, rem);
  /* The null test must come first, as valid_ts64 reads through the pointer. */
  if (req == NULL || !valid_ts64(req)) {
    errno = EINVAL;
    return -1;
  }
  return sim_sleep_until(after(ts64_ns(req)), "nanosleep");
}

EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const struct ts64* req,
                                    struct ts64* rem) {
  resolve___clock_nanosleep_time64();
  if (!active()) return real___clock_nanosleep_time64(clock, flags, req, rem);
  /* The error is the return value here; errno is not set, unlike in __nanosleep64. */
  if (req == NULL || !valid_ts64(req)) return EINVAL;
  /* With TIMER_ABSTIME the request is a point on `clock`; without it, a length counted from now. */
  int64_t deadline =
      (flags & TIMER_ABSTIME) ? abs_deadline(clock, ts64_ns(req)) : after(ts64_ns(req));
  sim_sleep_until(deadline, "clock_nanosleep");
  return 0;
}

EXPORT int __ppoll64(struct pollfd* fds, nfds_t n, const struct ts64* t, const sigset_t* mask) {
  resolve___ppoll64();
  if (!active()) return real___ppoll64(fds, n, t, mask);
  if (t && !valid_ts64(t)) {
    errno = EINVAL;
    return -1;
  }
  /* No timeout is passed as -1, a zero one as 0. The check above refuses negative seconds, so a
     given timeout cannot be mistaken for -1. */
  return sim_poll(fds, n, t ? ts64_ns(t) : -1, mask, "ppoll");
}

EXPORT int __pselect64(int nfds, fd_set* r, fd_set* w, fd_set* e, const struct ts64* t,
                       const sigset_t* mask) {
  resolve___pselect64();
  if (!active()) return real___pselect64(nfds, r, w, e, t, mask);
  if (t && !valid_ts64(t)) {
    errno = EINVAL;
    return -1;
  }
  return sim_select(nfds, r, w, e, t ? ts64_ns(t) : -1, mask, "pselect");
}

EXPORT int __select64(int nfds, fd_set* r, fd_set* w, fd_set* e, struct tv64* t) {
  resolve___select64();
  if (!active()) return real___select64(nfds, r, w, e, t);
  /* Stays -1, no limit, when `t` is null; otherwise tv_timeout checks the two fields and fills it
     in. */
  int64_t ns = -1;
  if (t && !tv_timeout(t->tv_sec, t->tv_usec, &ns)) {
    errno = EINVAL;
    return -1;
  }
  int got = sim_select(nfds, r, w, e, ns, NULL, "select");
  /* Linux's select writes back the time left, which is nothing after a timeout. With files ready
     or an error, `t` keeps what the caller passed. */
  if (t && got == 0) t->tv_sec = t->tv_usec = 0;
  return got;
}

EXPORT int __pthread_cond_timedwait64(pthread_cond_t* c, pthread_mutex_t* m,
                                      const struct ts64* t) {
  resolve___pthread_cond_timedwait64();
  if (!active()) return real___pthread_cond_timedwait64(c, m, t);
  if (!valid_ns(t->tv_nsec)) return EINVAL;
  /* The deadline is read on the condition variable's own clock; __pthread_cond_clockwait64 takes
     the caller's instead. */
  return sim_cond_wait(c, m, abs_deadline(clock_of(c), ts64_ns(t)), "pthread_cond_timedwait");
}

EXPORT int __pthread_cond_clockwait64(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock,
                                      const struct ts64* t) {
  resolve___pthread_cond_clockwait64();
  if (!active()) return real___pthread_cond_clockwait64(c, m, clock, t);
  if (!wait_clock(clock) || !valid_ns(t->tv_nsec)) return EINVAL;
  return sim_cond_wait(c, m, abs_deadline(clock, ts64_ns(t)), "pthread_cond_clockwait");
}

EXPORT int __sem_timedwait64(sem_t* s, const struct ts64* t) {
  resolve___sem_timedwait64();
  if (!active()) return real___sem_timedwait64(s, t);
  /* Semaphore calls report through errno and -1, while the pthread calls around this one return
     the error number. */
  if (!valid_ns(t->tv_nsec)) {
    errno = EINVAL;
    return -1;
  }
  return sim_sem_wait(s, abs_deadline(CLOCK_REALTIME, ts64_ns(t)), "sem_timedwait");
}

EXPORT int __pthread_mutex_timedlock64(pthread_mutex_t* m, const struct ts64* t) {
  resolve___pthread_mutex_timedlock64();
  if (!active()) return real___pthread_mutex_timedlock64(m, t);
  if (!valid_ns(t->tv_nsec)) {
    /* A bad tv_nsec matters only if the call would have to wait, so a free mutex is still taken
       and gives 0. If it is busy, relock(m) decides between EDEADLK and EINVAL; other trylock
       results pass through unchanged. */
    int r = real_pthread_mutex_trylock(m);
    return r == EBUSY ? (relock(m) ? EDEADLK : EINVAL) : r;
  }
  return sim_mutex_lock(m, abs_deadline(CLOCK_REALTIME, ts64_ns(t)), "pthread_mutex_timedlock");
}
#endif
