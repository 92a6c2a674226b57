/* What the files of the simulated clock's preloaded library share: the
 * real functions, the state, the token and time conversions (preload.c),
 * and the waits one part of the library builds on another's. Internal:
 * nothing declared here leaves the library. */
#ifndef SIM_CLOCK_PRELOAD_H
#define SIM_CLOCK_PRELOAD_H

#define _GNU_SOURCE
/* Has to precede the first system header to take effect; it makes off_t 64 bits wide in the i686
   build too. */
#define _FILE_OFFSET_BITS 64
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "sim/clock/lockstep.h"
#include "sim/clock/lockstep_raw.h"

/* Undoes the hidden visibility pushed below for one function, so that the program's calls can bind
   to it. */
#define EXPORT __attribute__((visibility("default")))
#define LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define STORE(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)

#pragma GCC visibility push(hidden)

/* --- the real functions -------------------------------------------------- */

/* preload.c defines them, the other files see their declarations. */
#ifdef PRELOAD_DEFINE_REAL
#define REAL(ret, name, args) ret(*real_##name) args
#else
/* REAL(int, close, (int)) declares `int (*real_close)(int)`. resolve() in preload.c looks each one
   up by the same name, so a function added here needs its R() entry there, or its pointer stays
   NULL. */
#define REAL(ret, name, args) extern ret(*real_##name) args
#endif
REAL(int, clock_gettime, (clockid_t, struct timespec*));
REAL(ssize_t, read, (int, void*, size_t));
REAL(ssize_t, write, (int, const void*, size_t));
REAL(int, close, (int));
REAL(int, poll, (struct pollfd*, nfds_t, int));
REAL(int, select, (int, fd_set*, fd_set*, fd_set*, struct timeval*));
REAL(int, tcflush, (int, int));
REAL(pid_t, fork, (void));
REAL(int, posix_spawn,
     (pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
      char* const[], char* const[]));
REAL(int, posix_spawnp,
     (pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
      char* const[], char* const[]));
REAL(pid_t, wait4, (pid_t, int*, int, struct rusage*));
REAL(int, waitid, (idtype_t, id_t, siginfo_t*, int));
REAL(int, pthread_create, (pthread_t*, const pthread_attr_t*, void* (*)(void*), void*));
REAL(int, pthread_join, (pthread_t, void**));
REAL(int, pthread_mutex_lock, (pthread_mutex_t*));
REAL(int, pthread_mutex_trylock, (pthread_mutex_t*));
REAL(int, pthread_mutex_unlock, (pthread_mutex_t*));
REAL(int, pthread_cond_signal, (pthread_cond_t*));
REAL(int, pthread_cond_broadcast, (pthread_cond_t*));
REAL(int, pthread_cond_wait, (pthread_cond_t*, pthread_mutex_t*));
REAL(int, sem_trywait, (sem_t*));
REAL(int, sem_post, (sem_t*));
REAL(int, sem_wait, (sem_t*));
REAL(int, sched_yield, (void));
REAL(void, _exit, (int));
REAL(int, fgetc, (FILE*));
REAL(int, getc, (FILE*));
REAL(int, getchar, (void));
REAL(char*, fgets, (char*, int, FILE*));
REAL(size_t, fread, (void*, size_t, size_t, FILE*));
REAL(ssize_t, getline, (char**, size_t*, FILE*));
REAL(int, vfscanf, (FILE*, const char*, va_list));
REAL(int, fflush, (FILE*));
REAL(int, fclose, (FILE*));
REAL(size_t, fwrite, (const void*, size_t, size_t, FILE*));
REAL(int, fputs, (const char*, FILE*));
REAL(int, puts, (const char*));
REAL(int, fputc, (int, FILE*));
REAL(int, putc, (int, FILE*));
REAL(int, putchar, (int));
/* A variadic function cannot hand its `...` on to another, so the real function is reached through
   the form that takes a va_list. */
REAL(int, vfprintf, (FILE*, const char*, va_list));
REAL(int, __vfprintf_chk, (FILE*, int, const char*, va_list));
REAL(int, nanosleep, (const struct timespec*, struct timespec*));
REAL(unsigned, sleep, (unsigned));
REAL(int, usleep, (useconds_t));
REAL(int, clock_nanosleep, (clockid_t, int, const struct timespec*, struct timespec*));
REAL(int, pthread_cond_timedwait, (pthread_cond_t*, pthread_mutex_t*, const struct timespec*));
REAL(int, pthread_cond_clockwait,
     (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*));
REAL(int, sem_timedwait, (sem_t*, const struct timespec*));
REAL(int, ppoll, (struct pollfd*, nfds_t, const struct timespec*, const sigset_t*));
REAL(int, pselect,
     (int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*));
REAL(int, pause, (void));
REAL(int, system, (const char*));
REAL(FILE*, popen, (const char*, const char*));
REAL(int, pclose, (FILE*));
REAL(int, pthread_mutex_timedlock, (pthread_mutex_t*, const struct timespec*));
REAL(int, gettimeofday, (struct timeval*, void*));
REAL(time_t, time, (time_t*));
/* resolve() also copies this pointer to ls_raw_syscall, so the core's futex calls go past the
   library's own wrappers. */
REAL(long, syscall, (long, ...));
REAL(int, kill, (pid_t, int));

/* --- state --------------------------------------------------------------- */

extern struct ls_shared* S;
/* Goes to 2 before init() adopts a slot, so other threads spinning in init() are let go while the
   first one may still be waiting for the token. */
extern int init_state; /* 0 not yet, 1 under way, 2 done */
extern pid_t my_pid;
/* This thread's index in S->slots, or -1 while it has none. It goes back to -1 when the thread or
   process ends, and note_call() then does nothing. */
extern __thread int me;
/* While set, active() is false and the library's own calls pass straight through. It is a flag,
   not a count: wake() leaves it at 0 even if the caller had set it. */
extern __thread int in_lib;
/* Looking up the real functions may itself call one the library replaces. This flag makes active()
   answer 0 then; entering init() again would spin for ever on a state that only this thread can
   finish. */
extern __thread int in_init;
/* Its destructor, thread_ends(), runs only for threads whose value is not NULL, hence the dummy 1
   that init() stores. */
extern pthread_key_t exit_key;

void init(void);

/* Tells whether a call is to be simulated. The first call may come before the library's
   constructor has run, so it starts init() itself. S is tested before `stop` because it stays NULL
   when there is no table. */
static inline int active(void) {
  if (LOAD(&init_state) != 2) {
    if (in_init) return 0;
    init();
  }
  return S != NULL && !LOAD(&S->stop) && !in_lib;
}

/* Nanoseconds since simulated time 0. Reads the table unchecked, so S must be mapped. */
static inline int64_t sim_now(void) {
  return LOAD(&S->now_ns);
}

/* --- the token, time conversions, the end (preload.c) --------------------- */

pid_t gettid_raw(void);
void note_call(const char* call);
/* May block: a thread without a slot, or one left loose, joins and waits for its turn. Returns 0
   if the table is full or the run is over. */
int holding(void);
/* The key and deadline are written under the same lock that passes the token on, so whoever runs
   next already finds this wait. A result of LS_WOKE_NONE means no wait was completed, so callers
   must not loop on it blindly. */
uint32_t wait_for(uint32_t kind, int32_t pid, uint64_t value, int64_t deadline_ns,
                  const char* call);
/* Only marks waiters ready; the caller keeps the token, and they run once it waits itself. `n` of
   -1 wakes all of them. */
void wake(uint32_t kind, int32_t pid, uint64_t value, int n);
int64_t sec_ns(int64_t sec, int64_t nsec);
int64_t ts_ns(const struct timespec* t);
int valid_ns(int64_t ns);
int valid_ts(const struct timespec* t);
int calendar(clockid_t clock);
/* With the epoch at 1000, a calendar time of 1500 gives 500, and 900 gives 0. Other clocks are
   taken as simulated time already. */
int64_t abs_deadline(clockid_t clock, int64_t abs_ns);
/* 1 s and 2500000 us give 3500000000 ns. On a false return `*ns` is left unset. */
int tv_timeout(int64_t sec, int64_t usec, int64_t* ns);
/* At time 5000, 300 gives 5300. 0 gives a deadline that is due now, unlike a negative length,
   which gives none. */
int64_t after(int64_t ns);
/* A second call does nothing, since the first sets `me` to -1. It leaves in_lib set, so whatever
   this thread still calls on its way out goes to the real functions. */
void process_ends(void);

/* --- sleeps (preload_time.c) ---------------------------------------------- */

int sim_sleep_until(int64_t deadline, const char* call);

/* --- files, poll and select (preload_files.c) ----------------------------- */

struct fd_kind {
  /* 0 is a valid channel index, so "none" needs a value of its own, as in ls_channel_of(). */
  int channel; /* -1: none */
  int pipe;    /* a pipe or FIFO */
  uint64_t key;
};

struct fd_kind kind_of(int fd);
int buffer_empty(FILE* f);
int wait_readable(int fd, FILE* f, const char* call);
/* The time-out is 64 bits wide because poll's longest, 2147483647 ms, is far beyond 32 bits once
   in nanoseconds. */
int sim_poll(struct pollfd* fds, nfds_t n, int64_t timeout_ns, const sigset_t* mask,
             const char* call);
int sim_select(int nfds, fd_set* r, fd_set* w, fd_set* e, int64_t timeout_ns,
               const sigset_t* mask, const char* call);

/* --- locks and conditions (preload_threads.c) ----------------------------- */

int relock(const pthread_mutex_t* m);
int sim_mutex_lock(pthread_mutex_t* m, int64_t deadline, const char* call);
/* pthread_cond_timedwait() is given no clock: its time limit counts on the one the condition was
   made with, which must be known before the limit can be converted. */
clockid_t clock_of(const pthread_cond_t* c);
int wait_clock(clockid_t clock);
int sim_cond_wait(pthread_cond_t* c, pthread_mutex_t* m, int64_t deadline, const char* call);
int sim_sem_wait(sem_t* s, int64_t deadline, const char* call);

#pragma GCC visibility pop

#endif
