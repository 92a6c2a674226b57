/* The simulated clock's library: threads, locks, conditions,
 * semaphores and futexes. */
#include "sim/clock/preload.h"

/* --- threads, locks, conditions --------------------------------------------- */

struct start {
  void* (*fn)(void*);
  void* arg;
  int slot;
};

/* Runs first in the new thread: takes up the slot pthread_create reserved, then calls the
   program's function. With no slot (a negative number) it goes straight to that function, outside
   the order. */
static void* started(void* p) {
  struct start st = *(struct start*)p;
  free(p);
  if (S && st.slot >= 0) {
    me = st.slot;
    ls_lock(S);
    struct ls_slot* sl = &S->slots[me];
    sl->tid = gettid_raw();
    if (LOAD(&sl->state) == LS_PENDING)
      STORE(&sl->state, LOAD(&S->token) == me ? LS_RUNNING : LS_READY);
    ls_unlock(S);
    /* A thread-specific key's destructor runs at thread exit only for a non-null value, so 1
       serves as a mere marker. */
    pthread_setspecific(exit_key, (void*)1);
    /* The program's function must not begin before this thread's turn, so a thread without the
       token waits here first. */
    if (LOAD(&S->token) != me) ls_wait_token(S, me);
  }
  return st.fn(st.arg);
}

EXPORT int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*),
                          void* arg) {
  if (!active()) return real_pthread_create(t, attr, fn, arg);
  struct start* st = malloc(sizeof *st);
  if (st == NULL) return EAGAIN;
  st->fn = fn;
  st->arg = arg;
  holding();
  ls_lock(S);
  /* The slot is made before the thread exists, so slots follow the order of the create calls and
     not the moment the kernel first runs each thread. */
  st->slot = ls_new_slot(S, my_pid, 0, LS_PENDING);
  if (st->slot >= 0) S->slots[st->slot].ppid = getppid();
  ls_unlock(S);
  int rc = real_pthread_create(t, attr, started, st);
  ls_lock(S);
  if (st->slot >= 0) {
    if (rc != 0)
      STORE(&S->slots[st->slot].state, LS_FREE);
    else
      S->slots[st->slot].handle = (uint64_t)(uintptr_t)*t;
  }
  ls_unlock(S);
  if (rc != 0) free(st);
  return rc;
}

/* Finds the live slot of a thread of this process, or -1; the caller holds the lock. A free slot
   is skipped because freeing changes only its state and may leave an old handle, and the pid must
   match because two processes can have equal handles. */
static int slot_of_thread(pthread_t t) {
  for (int i = 0; i < LS_SLOTS; ++i) {
    struct ls_slot* sl = &S->slots[i];
    if (LOAD(&sl->state) != LS_FREE && sl->pid == my_pid && sl->handle == (uint64_t)(uintptr_t)t)
      return i;
  }
  return -1;
}

/* Waits on the simulated clock until the thread's slot is gone, looking again after each wake,
   then lets the real join collect the return value. A thread without a slot goes to the real join
   at once. */
EXPORT int pthread_join(pthread_t t, void** ret) {
  if (!active()) return real_pthread_join(t, ret);
  for (;;) {
    ls_lock(S);
    int s = slot_of_thread(t);
    ls_unlock(S);
    if (s < 0) break;
    if (wait_for(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)t, -1, "pthread_join") ==
        LS_WOKE_NONE)
      break;
  }
  return real_pthread_join(t, ret);
}

/* An error-checking mutex this thread holds already. */
int relock(const pthread_mutex_t* m) {
  return (m->__data.__kind & 3) == PTHREAD_MUTEX_ERRORCHECK && m->__data.__owner == gettid_raw();
}

/* Tries the lock and waits in turn for an unlock; a wake is no promise of the lock, so it tries
   again each time. The try comes before the deadline check, so a free mutex is taken even when the
   deadline has passed. A negative deadline means none. */
int sim_mutex_lock(pthread_mutex_t* m, int64_t deadline, const char* call) {
  for (;;) {
    int r = real_pthread_mutex_trylock(m);
    if (r != EBUSY) return r;
    /* A try on an error-checking mutex its own thread holds gives EBUSY too; without this test the
       thread would wait for its own unlock. */
    if (relock(m)) return EDEADLK;
    if (deadline >= 0 && sim_now() >= deadline) return ETIMEDOUT;
    if (wait_for(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)m, deadline, call) == LS_WOKE_NONE)
      return real_pthread_mutex_lock(m);
  }
}

EXPORT int pthread_mutex_lock(pthread_mutex_t* m) {
  if (!active()) return real_pthread_mutex_lock(m);
  return sim_mutex_lock(m, -1, "pthread_mutex_lock");
}

EXPORT int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
  if (!active()) return real_pthread_mutex_timedlock(m, t);
  if (!valid_ns(t->tv_nsec)) {
    /* Refused only when it would have to wait. */
    int r = real_pthread_mutex_trylock(m);
    return r == EBUSY ? (relock(m) ? EDEADLK : EINVAL) : r;
  }
  return sim_mutex_lock(m, abs_deadline(CLOCK_REALTIME, ts_ns(t)), "pthread_mutex_timedlock");
}

EXPORT int pthread_mutex_unlock(pthread_mutex_t* m) {
  int on = active();
  int r = real_pthread_mutex_unlock(m);
  /* Only a successful unlock wakes a waiter, and just one, as one thread can take the mutex. The
     mutex serves here as an address only and is not read again. */
  if (r == 0 && on) wake(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)m, 1);
  return r;
}

/* The clock a condition was made for (pthread_condattr_setclock), kept in
 * bit 1 of its __wrefs (bit 0 tells a process-shared one). */
clockid_t clock_of(const pthread_cond_t* c) {
  /* For example, 10 (binary 1010) has bit 1 set and gives CLOCK_MONOTONIC, while 8 (binary 1000)
     gives CLOCK_REALTIME. */
  return (c->__data.__wrefs & 2) ? CLOCK_MONOTONIC : CLOCK_REALTIME;
}

int sim_cond_wait(pthread_cond_t* c, pthread_mutex_t* m, int64_t deadline,
                         const char* call) {
  pthread_mutex_unlock(m);
  uint32_t why = wait_for(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)c, deadline, call);
  /* The mutex is taken back without a deadline, even after a time-out, since the caller expects to
     hold it on return. */
  sim_mutex_lock(m, -1, call);
  /* Any reason but time reads as a plain wake; callers test their condition again anyway, as POSIX
     allows spurious wakes. */
  return why == LS_WOKE_TIME ? ETIMEDOUT : 0;
}

/* The clocks a timed wait may count on. */
int wait_clock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_MONOTONIC;
}

EXPORT int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  if (!active()) return real_pthread_cond_wait(c, m);
  return sim_cond_wait(c, m, -1, "pthread_cond_wait");
}

EXPORT int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m,
                                  const struct timespec* t) {
  if (!active()) return real_pthread_cond_timedwait(c, m, t);
  if (!valid_ns(t->tv_nsec)) return EINVAL;
  return sim_cond_wait(c, m, abs_deadline(clock_of(c), ts_ns(t)), "pthread_cond_timedwait");
}

EXPORT int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock,
                                  const struct timespec* t) {
  if (!active()) return real_pthread_cond_clockwait(c, m, clock, t);
  if (!wait_clock(clock) || !valid_ns(t->tv_nsec)) return EINVAL;
  return sim_cond_wait(c, m, abs_deadline(clock, ts_ns(t)), "pthread_cond_clockwait");
}

EXPORT int pthread_cond_signal(pthread_cond_t* c) {
  /* Threads in sim_cond_wait are not queued on the real condition, so they are woken here; the
     real call below serves those waiting in the C library. */
  if (active()) wake(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)c, 1);
  return real_pthread_cond_signal(c);
}

EXPORT int pthread_cond_broadcast(pthread_cond_t* c) {
  if (active()) wake(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)c, -1);
  return real_pthread_cond_broadcast(c);
}

int sim_sem_wait(sem_t* s, int64_t deadline, const char* call) {
  for (;;) {
    if (real_sem_trywait(s) == 0) return 0;
    /* EAGAIN means the count is zero and is the one error worth waiting on; others go back to the
       caller with errno as set. */
    if (errno != EAGAIN) return -1;
    if (deadline >= 0 && sim_now() >= deadline) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (wait_for(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)s, deadline, call) == LS_WOKE_NONE)
      return real_sem_wait(s);
  }
}

EXPORT int sem_wait(sem_t* s) {
  if (!active()) return real_sem_wait(s);
  return sim_sem_wait(s, -1, "sem_wait");
}

EXPORT int sem_timedwait(sem_t* s, const struct timespec* t) {
  if (!active()) return real_sem_timedwait(s, t);
  if (!valid_ns(t->tv_nsec)) {
    errno = EINVAL;
    return -1;
  }
  return sim_sem_wait(s, abs_deadline(CLOCK_REALTIME, ts_ns(t)), "sem_timedwait");
}

EXPORT int sem_post(sem_t* s) {
  int r = real_sem_post(s);
  /* The count is raised before the wake, so the woken thread's next try can find it. */
  if (r == 0 && active()) wake(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)s, 1);
  return r;
}

/* The C++ library waits on atomics (and its own locks) with futexes
 * through syscall(). */
static long sim_futex(uint32_t* addr, int op, uint32_t val, const struct ls_raw_timespec* t) {
  int cmd = op & FUTEX_CMD_MASK;
  if (cmd == FUTEX_WAIT || cmd == FUTEX_WAIT_BITSET) {
    /* As in the kernel, a word that has already changed refuses the wait, so a wake sent before
       the call is not missed. */
    if (LOAD(addr) != val) {
      errno = EAGAIN;
      return -1;
    }
    int64_t deadline = -1;
    if (t) {
      int64_t ns = sec_ns(t->tv_sec, t->tv_nsec);
      /* FUTEX_WAIT takes a span from now, FUTEX_WAIT_BITSET a point in time: 5 ms means "5 ms from
         now" to the first and "when the clock reads 5 ms" to the second. */
      if (cmd == FUTEX_WAIT)
        deadline = after(ns);
      else
        deadline = abs_deadline((op & FUTEX_CLOCK_REALTIME) ? CLOCK_REALTIME : CLOCK_MONOTONIC, ns);
    }
    uint32_t why = wait_for(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)addr, deadline, "futex");
    if (why == LS_WOKE_TIME) {
      errno = ETIMEDOUT;
      return -1;
    }
    return 0;
  }
  if (cmd == FUTEX_WAKE || cmd == FUTEX_WAKE_BITSET) {
    in_lib = 1;
    ls_lock(S);
    int n = ls_wake_key(S, LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)addr, (int)val);
    ls_unlock(S);
    in_lib = 0;
    return n;
  }
  /* Neither a count nor the -1 of an error, so syscall() can tell that this operation is left to
     the kernel. */
  return -2;
}

EXPORT long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  /* Six is the most a Linux system call takes; the number alone does not tell how many were
     passed. */
  for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
  va_end(ap);
  if (LOAD(&init_state) != 2) init();
  if (active()) {
    if (number == SYS_futex) {
      long r = sim_futex((uint32_t*)a[0], (int)a[1], (uint32_t)a[2],
                         (const struct ls_raw_timespec*)a[3]);
      if (r != -2) return r;
    } else if (number == SYS_clock_gettime) {
      return clock_gettime((clockid_t)a[0], (struct timespec*)a[1]);
    } else if (number == SYS_gettid) {
      return real_syscall(number);
    }
  }
  return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
