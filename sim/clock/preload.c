/* The simulated clock's preloaded library: loaded into the program and into
 * every process it starts (LD_PRELOAD, the environment's SIM_CLOCK naming
 * the table robot-sim made), it answers every clock read from simulated
 * time and turns every wait into a wait in the lockstep table
 * (lockstep.h): the thread gives the token up, and robot-sim's scheduler
 * or the thread that ends the wait hands it back.
 *
 * Without SIM_CLOCK, or inside qemu itself (whose guest loads the library
 * of its own class), every call passes straight through. */
#define _GNU_SOURCE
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

#define EXPORT __attribute__((visibility("default")))
#define LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define STORE(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)

extern char** environ;

/* --- the real functions -------------------------------------------------- */

#define REAL(ret, name, args) static ret(*real_##name) args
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
REAL(long, syscall, (long, ...));
REAL(int, kill, (pid_t, int));

/* --- state --------------------------------------------------------------- */

static struct ls_shared* S;
static int init_state; /* 0 not yet, 1 under way, 2 done */
static pid_t my_pid;
static __thread int me = -1;
static __thread int in_lib;
static __thread int in_init;
static pthread_key_t exit_key;

static void init(void);

static inline int active(void) {
  if (LOAD(&init_state) != 2) {
    if (in_init) return 0;
    init();
  }
  return S != NULL && !LOAD(&S->stop) && !in_lib;
}

static inline int64_t sim_now(void) {
  return LOAD(&S->now_ns);
}

static pid_t gettid_raw(void) {
  return (pid_t)real_syscall(SYS_gettid);
}

static void note_call(const char* call) {
  if (me < 0) return;
  struct ls_slot* sl = &S->slots[me];
  strncpy(sl->last_call, call, sizeof sl->last_call - 1);
  __atomic_add_fetch(&sl->calls, 1, __ATOMIC_RELAXED);
}

/* --- the token ----------------------------------------------------------- */

/* A thread the table does not know yet (made past pthread_create, or left
 * loose) joins: it waits for its turn like any other. */
static void join_lockstep(void) {
  ls_lock(S);
  if (me < 0 || S->slots[me].pid != my_pid || S->slots[me].tid != gettid_raw()) {
    me = ls_new_slot(S, my_pid, gettid_raw(), LS_READY);
    if (me >= 0) S->slots[me].ppid = getppid();
  } else if (LOAD(&S->slots[me].state) == LS_LOOSE) {
    ls_make_ready(S, me, LS_WOKE_NONE);
  }
  ls_unlock(S);
  if (me >= 0) ls_wait_token(S, me);
}

/* True when this thread holds the token (joining first if it does not). */
static int holding(void) {
  if (me >= 0 && LOAD(&S->token) == me && LOAD(&S->slots[me].state) == LS_RUNNING) return 1;
  join_lockstep();
  return me >= 0 && LOAD(&S->token) == me;
}

/* Gives the token up until the key is woken or simulated time reaches
 * `deadline_ns` (-1: never); returns why it woke (LS_WOKE_*), or
 * LS_WOKE_NONE once the run is over. */
static uint32_t wait_for(uint32_t kind, int32_t pid, uint64_t value, int64_t deadline_ns,
                         const char* call) {
  if (!holding()) return LS_WOKE_NONE;
  note_call(call);
  ls_lock(S);
  struct ls_slot* sl = &S->slots[me];
  sl->key_kind = kind;
  sl->key_pid = pid;
  sl->key_value = value;
  sl->deadline_ns = deadline_ns;
  sl->woke = LS_WOKE_NONE;
  sl->ready_seq = S->next_ready_seq++; /* the order waits began in */
  STORE(&sl->state, LS_WAIT);
  ls_pass_token(S);
  ls_unlock(S);
  if (!ls_wait_token(S, me)) return LS_WOKE_NONE;
  return sl->woke;
}

static void wake(uint32_t kind, int32_t pid, uint64_t value, int n) {
  in_lib = 1;
  ls_lock(S);
  ls_wake_key(S, kind, pid, value, n);
  ls_unlock(S);
  in_lib = 0;
}

/* Nanoseconds of a time in seconds and nanoseconds; a time too far to
 * count (the longest time a timespec holds: "for ever") saturates. */
static int64_t sec_ns(int64_t sec, int64_t nsec) {
  if (sec > INT64_MAX / 1000000000LL - 1) return INT64_MAX;
  if (sec < INT64_MIN / 1000000000LL + 1) return INT64_MIN;
  return sec * 1000000000LL + nsec;
}

static int64_t ts_ns(const struct timespec* t) {
  return sec_ns((int64_t)t->tv_sec, t->tv_nsec);
}

/* Nanoseconds the kernel takes in a time: from 0 to below a second. */
static int valid_ns(int64_t ns) {
  return ns >= 0 && ns < 1000000000LL;
}

/* A length of time the kernel takes: its seconds not below 0 either. */
static int valid_ts(const struct timespec* t) {
  return t->tv_sec >= 0 && valid_ns(t->tv_nsec);
}

/* The clocks that read the calendar: the epoch plus simulated time. */
static int calendar(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE ||
         clock == CLOCK_REALTIME_ALARM || clock == CLOCK_TAI;
}

/* Simulated time of an absolute time on `clock`; a time before simulated
 * time 0 has passed (0, not a negative time, which would mean no deadline). */
static int64_t abs_deadline(clockid_t clock, int64_t abs_ns) {
  if (calendar(clock)) {
    int64_t epoch = LOAD(&S->epoch_ns);
    abs_ns = abs_ns < INT64_MIN + epoch ? INT64_MIN : abs_ns - epoch;
  }
  return abs_ns < 0 ? 0 : abs_ns;
}

/* A select() time-out in ns: false for a negative one, which the kernel
 * refuses; microseconds past a second carry over, as the kernel takes them. */
static int tv_timeout(int64_t sec, int64_t usec, int64_t* ns) {
  if (sec < 0 || usec < 0) return 0;
  *ns = sec > INT64_MAX / 2 ? INT64_MAX : sec_ns(sec + usec / 1000000, (usec % 1000000) * 1000);
  return 1;
}

/* The deadline `ns` from now (-1: none, for a negative `ns`). */
static int64_t after(int64_t ns) {
  if (ns < 0) return -1;
  int64_t now = sim_now();
  return ns > INT64_MAX - now ? INT64_MAX : now + ns;
}

/* --- start-up and the end ---------------------------------------------------- */

static void thread_ends(void* unused);

static void resolve(void) {
#define R(name) real_##name = (__typeof__(real_##name))dlsym(RTLD_NEXT, #name)
  R(clock_gettime); R(read); R(write); R(close); R(poll); R(select); R(tcflush); R(fork);
  R(posix_spawn); R(posix_spawnp); R(wait4); R(waitid); R(pthread_create); R(pthread_join);
  R(pthread_mutex_lock); R(pthread_mutex_trylock); R(pthread_mutex_unlock);
  R(pthread_cond_signal); R(pthread_cond_broadcast); R(pthread_cond_wait); R(sem_trywait);
  R(sem_post); R(sem_wait); R(sched_yield); R(_exit); R(fgetc); R(getc); R(getchar); R(fgets);
  R(fread); R(getline); R(vfscanf); R(nanosleep); R(sleep); R(usleep); R(clock_nanosleep);
  R(pthread_cond_timedwait); R(pthread_cond_clockwait); R(sem_timedwait); R(ppoll); R(pselect);
  R(pause); R(system); R(popen); R(pclose); R(pthread_mutex_timedlock); R(gettimeofday);
  R(time); R(syscall); R(kill); R(fflush); R(fclose); R(fwrite); R(fputs); R(puts); R(fputc);
  R(putc); R(putchar); R(vfprintf); R(__vfprintf_chk);
#undef R
  ls_raw_syscall = real_syscall;
}

/* qemu-user is a host program that runs the guest in its own process: the
 * guest loads the library of its own class, qemu itself stays out. */
static int inside_qemu(void) {
  char exe[256];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 0;
  exe[n] = 0;
  const char* base = strrchr(exe, '/');
  base = base ? base + 1 : exe;
  return strncmp(base, "qemu-", 5) == 0;
}

/* Finds this thread's slot: one made for it before it started (a fork's
 * child, an exec'd process, a spawned one), or a new one. */
static void adopt(void) {
  pid_t tid = gettid_raw();
  pid_t ppid = getppid();
  ls_lock(S);
  int found = -1;
  for (int i = 0; i < LS_SLOTS && found < 0; ++i) {
    struct ls_slot* sl = &S->slots[i];
    uint32_t st = LOAD(&sl->state);
    if (st != LS_FREE && sl->pid == my_pid && sl->tid == tid) found = i;
  }
  for (int i = 0; i < LS_SLOTS && found < 0; ++i) {
    struct ls_slot* sl = &S->slots[i];
    if (LOAD(&sl->state) == LS_PENDING && sl->pid == 0 && sl->ppid == ppid) found = i;
  }
  if (found >= 0) {
    /* After an exec only the exec'ing thread lives on. */
    for (int i = 0; i < LS_SLOTS; ++i)
      if (i != found && S->slots[i].pid == my_pid && LOAD(&S->slots[i].state) != LS_FREE)
        STORE(&S->slots[i].state, LS_FREE);
    struct ls_slot* sl = &S->slots[found];
    sl->pid = my_pid;
    sl->tid = tid;
    sl->ppid = ppid;
    if (LOAD(&sl->state) == LS_PENDING)
      STORE(&sl->state, LOAD(&S->token) == found ? LS_RUNNING : LS_READY);
  } else {
    found = ls_new_slot(S, my_pid, tid, LS_READY);
    if (found >= 0) S->slots[found].ppid = ppid;
  }
  me = found;
  if (me >= 0) {
    const char* name = program_invocation_short_name;
    strncpy(S->slots[me].name, name ? name : "?", sizeof S->slots[me].name - 1);
  }
  ls_unlock(S);
  if (me >= 0 && LOAD(&S->token) != me) ls_wait_token(S, me);
}

static void init(void) {
  int expect = 0;
  if (!__atomic_compare_exchange_n(&init_state, &expect, 1, 0, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    /* Another thread is at it. */
    while (LOAD(&init_state) != 2) {
    }
    return;
  }
  in_init = 1;
  resolve();
  const char* path = getenv("SIM_CLOCK");
  my_pid = getpid();
  if (path && *path && !inside_qemu()) {
    in_lib = 1;
    S = ls_map(path, 0);
    in_lib = 0;
  }
  if (S) pthread_key_create(&exit_key, thread_ends);
  in_init = 0;
  STORE(&init_state, 2);
  if (S) {
    adopt();
    if (me >= 0) pthread_setspecific(exit_key, (void*)1);
  }
}

__attribute__((constructor)) static void at_load(void) {
  if (LOAD(&init_state) != 2) init();
}

/* The process ends: its slots go, and robot-sim, handed the token, waits
 * for the process to be gone before it wakes whoever waits for it. */
static void process_ends(void) {
  if (S == NULL || me < 0 || LOAD(&S->stop)) return;
  in_lib = 1;
  ls_lock(S);
  for (int i = 0; i < LS_SLOTS; ++i) {
    struct ls_slot* sl = &S->slots[i];
    if (i == me || sl->pid != my_pid || LOAD(&sl->state) == LS_FREE) continue;
    sl->exiting = 1;
    sl->key_kind = LS_KEY_NONE;
    sl->deadline_ns = -1;
    STORE(&sl->state, LS_WAIT);
  }
  struct ls_slot* sl = &S->slots[me];
  sl->exiting = 1;
  int held = LOAD(&S->token) == me;
  STORE(&sl->state, LS_WAIT);
  sl->key_kind = LS_KEY_NONE;
  sl->deadline_ns = -1;
  /* Nobody runs until the process is gone: what it leaves (a pipe's end,
   * a child to collect) is the same for whoever comes next. */
  if (held) ls_give_scheduler(S);
  ls_unlock(S);
  me = -1;
}

__attribute__((destructor)) static void at_exit_of_process(void) {
  process_ends();
}

static void thread_ends(void* unused) {
  (void)unused;
  if (S == NULL || me < 0 || LOAD(&S->stop)) return;
  in_lib = 1;
  ls_lock(S);
  struct ls_slot* sl = &S->slots[me];
  ls_wake_key(S, LS_KEY_ADDR, my_pid, sl->handle, -1);
  int held = LOAD(&S->token) == me;
  STORE(&sl->state, LS_FREE);
  if (held) ls_pass_token(S);
  ls_unlock(S);
  me = -1;
  in_lib = 0;
}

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

static int sim_sleep_until(int64_t deadline, const char* call) {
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

/* --- files: channels, pipes ------------------------------------------------ */

struct fd_kind {
  int channel; /* -1: none */
  int pipe;    /* a pipe or FIFO */
  uint64_t key;
};

static struct fd_kind kind_of(int fd) {
  struct fd_kind k = {-1, 0, 0};
  struct stat st;
  if (fstat(fd, &st) != 0) return k;
  k.key = ls_file_key((uint64_t)st.st_dev, (uint64_t)st.st_ino);
  k.channel = ls_channel_of(S, k.key);
  k.pipe = S_ISFIFO(st.st_mode);
  return k;
}

static uint64_t unread(int c) {
  struct ls_channel* ch = &S->channels[c];
  uint64_t sent = LOAD(&ch->to_program), got = LOAD(&ch->at_program);
  return sent > got ? sent - got : 0;
}

/* Bytes robot-sim has sent are on their way to this side (a terminal hands
 * them over a moment later): waits, in real time, until they are here. True
 * when readable. A count that never arrives (a flush on the other side) is
 * put right after a second. */
static int arrived(int fd, int c) {
  struct pollfd p = {fd, POLLIN, 0};
  long long until = ls_real_ms() + 1000;
  for (;;) {
    int r = real_poll(&p, 1, 10);
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return 0;
    if (ls_real_ms() > until) {
      STORE(&S->channels[c].at_program, LOAD(&S->channels[c].to_program));
      return 0;
    }
  }
}

static int pipe_ready(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return real_poll(&p, 1, 0) != 0;
}

static void read_taken(int c, ssize_t n) {
  if (n > 0) __atomic_add_fetch(&S->channels[c].at_program, (uint64_t)n, __ATOMIC_ACQ_REL);
}

/* A stream's own buffer holds nothing: its next read goes to the file. */
static int buffer_empty(FILE* f) {
  return f->_IO_read_ptr >= f->_IO_read_end;
}

/* Waits until a read of `fd` would not block (or its time-out, for a
 * terminal line read with VTIME, passes: then 0). 1 when it would not block.
 * A read through stream `f` (or NULL) does not block either while its buffer
 * holds something (another thread may have filled it meanwhile). */
static int wait_readable_kind(int fd, struct fd_kind k, FILE* f, const char* call) {
  if (k.channel >= 0) {
    /* Most reads find their reply here or on its way: no more to ask. */
    if (f && !buffer_empty(f)) return 1;
    if (unread(k.channel) > 0 && arrived(fd, k.channel)) return 1;
    int64_t deadline = -1;
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0 && (fl & O_NONBLOCK)) return 1;
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0 && !(tio.c_lflag & ICANON)) {
      if (tio.c_cc[VMIN] == 0 && tio.c_cc[VTIME] == 0) return 1;
      if (tio.c_cc[VMIN] == 0) deadline = after((int64_t)tio.c_cc[VTIME] * 100000000LL);
    }
    for (;;) {
      if (f && !buffer_empty(f)) return 1;
      if (unread(k.channel) > 0 && arrived(fd, k.channel)) return 1;
      if (pipe_ready(fd)) return 1; /* a count gone wrong: the bytes are here */
      if (deadline >= 0 && sim_now() >= deadline) return 0;
      if (wait_for(LS_KEY_CHANNEL, 0, (uint64_t)k.channel, deadline, call) == LS_WOKE_NONE)
        return 1;
    }
  }
  if (k.pipe) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0 && (fl & O_NONBLOCK)) return 1;
    while (!pipe_ready(fd) && !(f && !buffer_empty(f)))
      if (wait_for(LS_KEY_PIPE, 0, k.key, -1, call) == LS_WOKE_NONE) return 1;
  }
  return 1; /* a file, a socket: its read does not wait on the clock */
}

static int wait_readable(int fd, FILE* f, const char* call) {
  return wait_readable_kind(fd, kind_of(fd), f, call);
}

EXPORT ssize_t read(int fd, void* buf, size_t n) {
  if (!active()) return real_read(fd, buf, n);
  if (n == 0) return real_read(fd, buf, n);
  struct fd_kind k = kind_of(fd);
  if (!wait_readable_kind(fd, k, NULL, "read")) return 0;
  ssize_t r = real_read(fd, buf, n);
  if (k.channel >= 0) read_taken(k.channel, r);
  return r;
}

/* What a terminal's output processing makes of `n` bytes: a line feed
 * becomes two bytes under ONLCR. */
static uint64_t on_the_line(int fd, const void* buf, size_t n) {
  struct termios tio;
  if (memchr(buf, '\n', n) == NULL || tcgetattr(fd, &tio) != 0 || !(tio.c_oflag & OPOST) || !(tio.c_oflag & ONLCR)) return n;
  uint64_t out = n;
  for (size_t i = 0; i < n; ++i)
    if (((const char*)buf)[i] == '\n') ++out;
  return out;
}

EXPORT ssize_t write(int fd, const void* buf, size_t n) {
  if (!active()) return real_write(fd, buf, n);
  ssize_t r = real_write(fd, buf, n);
  if (r <= 0) return r;
  struct fd_kind k = kind_of(fd);
  if (k.channel >= 0) {
    __atomic_add_fetch(&S->channels[k.channel].to_sim, on_the_line(fd, buf, (size_t)r),
                       __ATOMIC_ACQ_REL);
  } else if (k.pipe) {
    wake(LS_KEY_PIPE, 0, k.key, -1);
  }
  return r;
}

EXPORT int close(int fd) {
  if (!active()) return real_close(fd);
  struct fd_kind k = kind_of(fd);
  int r = real_close(fd);
  if (k.pipe) wake(LS_KEY_PIPE, 0, k.key, -1);
  return r;
}

EXPORT int tcflush(int fd, int queue) {
  if (!active()) return real_tcflush(fd, queue);
  struct fd_kind k = kind_of(fd);
  if (k.channel >= 0 && queue != TCOFLUSH) {
    /* What is on its way is flushed with the rest. */
    if (unread(k.channel) > 0) arrived(fd, k.channel);
    int r = real_tcflush(fd, queue);
    STORE(&S->channels[k.channel].at_program, LOAD(&S->channels[k.channel].to_program));
    return r;
  }
  return real_tcflush(fd, queue);
}

/* --- poll and select -------------------------------------------------------- */

/* The key a wait on files waits for: a lone channel's or pipe's own; with
 * several files, or one the clock cannot follow, any channel's bytes, any
 * pipe's news and every move of time (the files are looked at again each
 * time); with none, only the deadline. `others`: files waited on for
 * something besides reading. */
static void key_of_set(const int* fds, int count, int others, uint32_t* kind, uint64_t* value) {
  *kind = LS_KEY_FILES;
  *value = 0;
  int n = 0, only = -1;
  for (int i = 0; i < count; ++i)
    if (fds[i] >= 0) {
      ++n;
      only = fds[i];
    }
  if (others) return;
  if (n == 0) {
    *kind = LS_KEY_NONE;
    return;
  }
  if (n > 1) return;
  struct fd_kind k = kind_of(only);
  if (k.channel >= 0) {
    *kind = LS_KEY_CHANNEL;
    *value = (uint64_t)k.channel;
  } else if (k.pipe) {
    *kind = LS_KEY_PIPE;
    *value = k.key;
  }
}

/* Any channel among the files with bytes on their way: waits for them. */
static void await_arrivals(const int* fds, int count) {
  for (int i = 0; i < count; ++i) {
    if (fds[i] < 0) continue;
    struct fd_kind k = kind_of(fds[i]);
    if (k.channel >= 0 && unread(k.channel) > 0) arrived(fds[i], k.channel);
  }
}

static int sim_poll(struct pollfd* fds, nfds_t n, int64_t timeout_ns, const sigset_t* mask,
                    const char* call) {
  int64_t deadline = after(timeout_ns);
  int small[16];
  int* list = n <= 16 ? small : malloc(n * sizeof(int));
  if (list == NULL) return real_poll(fds, n, 0);
  int others = 0;
  for (nfds_t i = 0; i < n; ++i) {
    list[i] = (fds[i].events & POLLIN) ? fds[i].fd : -1;
    others |= fds[i].fd >= 0 && (fds[i].events & ~(POLLIN | POLLRDNORM)) != 0;
  }
  uint32_t kind;
  uint64_t value;
  key_of_set(list, (int)n, others, &kind, &value);
  struct timespec zero = {0, 0};
  int r;
  for (;;) {
    await_arrivals(list, (int)n);
    r = real_ppoll(fds, n, &zero, mask);
    if (r != 0 || timeout_ns == 0) break;
    if (deadline >= 0 && sim_now() >= deadline) break;
    if (wait_for(kind, 0, value, deadline, call) == LS_WOKE_NONE) {
      r = real_ppoll(fds, n, &zero, mask);
      break;
    }
  }
  if (list != small) free(list);
  return r;
}

EXPORT int poll(struct pollfd* fds, nfds_t n, int timeout_ms) {
  if (!active()) return real_poll(fds, n, timeout_ms);
  return sim_poll(fds, n, timeout_ms < 0 ? -1 : (int64_t)timeout_ms * 1000000LL, NULL, "poll");
}

EXPORT int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* t, const sigset_t* mask) {
  if (!active()) return real_ppoll(fds, n, t, mask);
  if (t && !valid_ts(t)) {
    errno = EINVAL;
    return -1;
  }
  return sim_poll(fds, n, t ? ts_ns(t) : -1, mask, "ppoll");
}

static int sim_select(int nfds, fd_set* r, fd_set* w, fd_set* e, int64_t timeout_ns,
                      const sigset_t* mask, const char* call) {
  int64_t deadline = after(timeout_ns);
  int list[FD_SETSIZE];
  int count = 0, others = 0;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
    if (r && FD_ISSET(fd, r)) list[count++] = fd;
    others |= (w && FD_ISSET(fd, w)) || (e && FD_ISSET(fd, e));
  }
  uint32_t kind;
  uint64_t value;
  key_of_set(list, count, others, &kind, &value);
  fd_set r0, w0, e0;
  if (r) r0 = *r;
  if (w) w0 = *w;
  if (e) e0 = *e;
  struct timespec zero = {0, 0};
  for (;;) {
    await_arrivals(list, count);
    int got = real_pselect(nfds, r, w, e, &zero, mask);
    if (got != 0 || timeout_ns == 0 || (deadline >= 0 && sim_now() >= deadline)) return got;
    if (r) *r = r0;
    if (w) *w = w0;
    if (e) *e = e0;
    if (wait_for(kind, 0, value, deadline, call) == LS_WOKE_NONE)
      return real_pselect(nfds, r, w, e, &zero, mask);
  }
}

EXPORT int select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* t) {
  if (!active()) return real_select(nfds, r, w, e, t);
  int64_t ns = -1;
  if (t && !tv_timeout(t->tv_sec, t->tv_usec, &ns)) {
    errno = EINVAL;
    return -1;
  }
  int got = sim_select(nfds, r, w, e, ns, NULL, "select");
  if (t && got == 0) t->tv_sec = t->tv_usec = 0;
  return got;
}

EXPORT int pselect(int nfds, fd_set* r, fd_set* w, fd_set* e, const struct timespec* t,
                   const sigset_t* mask) {
  if (!active()) return real_pselect(nfds, r, w, e, t, mask);
  if (t && !valid_ts(t)) {
    errno = EINVAL;
    return -1;
  }
  return sim_select(nfds, r, w, e, t ? ts_ns(t) : -1, mask, "pselect");
}

/* --- standard input through the C library's buffers ------------------------ */

static void before_stream_read(FILE* f, const char* call) {
  if (!active() || f == NULL) return;
  int fd = fileno(f);
  if (fd >= 0 && buffer_empty(f)) wait_readable(fd, f, call);
}

/* A stream's read reaches its file inside the C library: afterwards the
 * bytes still in the file are all that is not read. */
static void account_stream(FILE* f) {
  if (S == NULL || f == NULL || fileno(f) < 0) return;
  struct fd_kind k = kind_of(fileno(f));
  if (k.channel < 0) return;
  int left = 0;
  if (ioctl(fileno(f), FIONREAD, &left) != 0) left = 0;
  struct ls_channel* ch = &S->channels[k.channel];
  uint64_t sent = LOAD(&ch->to_program);
  STORE(&ch->at_program, sent > (uint64_t)left ? sent - (uint64_t)left : 0);
}

#define STREAM_READ(call, f, expr)   \
  do {                               \
    before_stream_read((f), call);   \
    expr;                            \
    if (active()) account_stream(f); \
  } while (0)

EXPORT int fgetc(FILE* f) {
  int r;
  STREAM_READ("fgetc", f, r = real_fgetc(f));
  return r;
}

EXPORT int getc(FILE* f) {
  int r;
  STREAM_READ("getc", f, r = real_getc(f));
  return r;
}

EXPORT int _IO_getc(FILE* f) {
  return getc(f);
}

EXPORT int getchar(void) {
  int r;
  STREAM_READ("getchar", stdin, r = real_getchar());
  return r;
}

EXPORT char* fgets(char* s, int n, FILE* f) {
  char* r;
  STREAM_READ("fgets", f, r = real_fgets(s, n, f));
  return r;
}

EXPORT size_t fread(void* p, size_t size, size_t n, FILE* f) {
  size_t r;
  STREAM_READ("fread", f, r = real_fread(p, size, n, f));
  return r;
}

EXPORT ssize_t getline(char** line, size_t* cap, FILE* f) {
  ssize_t r;
  STREAM_READ("getline", f, r = real_getline(line, cap, f));
  return r;
}

EXPORT int __isoc99_vfscanf(FILE* f, const char* format, va_list ap) {
  int r;
  STREAM_READ("scanf", f, r = real_vfscanf(f, format, ap));
  return r;
}

EXPORT int __isoc99_fscanf(FILE* f, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = __isoc99_vfscanf(f, format, ap);
  va_end(ap);
  return r;
}

EXPORT int __isoc99_scanf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = __isoc99_vfscanf(stdin, format, ap);
  va_end(ap);
  return r;
}

/* --- output through the C library's buffers -------------------------------- */

/* A stream's bytes reach its file inside the C library, past write(): a
 * pipe's reader (a parent reading its child's output through popen) is
 * woken after every call that may have flushed them, as write() wakes it. */
static void stream_wrote(int on, FILE* f) {
  if (!on || f == NULL) return;
  int fd = fileno(f);
  if (fd < 0) return;
  struct fd_kind k = kind_of(fd);
  if (k.pipe) wake(LS_KEY_PIPE, 0, k.key, -1);
}

EXPORT int fflush(FILE* f) {
  int on = active();
  int r = real_fflush(f);
  stream_wrote(on, f ? f : stdout);
  return r;
}

/* The stream's last bytes and its close, both inside the C library. */
EXPORT int fclose(FILE* f) {
  uint64_t key = 0;
  int on = active();
  if (f && on) {
    struct fd_kind k = kind_of(fileno(f));
    if (k.pipe) key = k.key;
  }
  int r = real_fclose(f);
  if (key && on) wake(LS_KEY_PIPE, 0, key, -1);
  return r;
}

EXPORT size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  int on = active();
  size_t r = real_fwrite(p, size, n, f);
  stream_wrote(on, f);
  return r;
}

EXPORT int fputs(const char* text, FILE* f) {
  int on = active();
  int r = real_fputs(text, f);
  stream_wrote(on, f);
  return r;
}

EXPORT int puts(const char* text) {
  int on = active();
  int r = real_puts(text);
  stream_wrote(on, stdout);
  return r;
}

EXPORT int fputc(int c, FILE* f) {
  int on = active();
  int r = real_fputc(c, f);
  stream_wrote(on, f);
  return r;
}

EXPORT int putc(int c, FILE* f) {
  int on = active();
  int r = real_putc(c, f);
  stream_wrote(on, f);
  return r;
}

EXPORT int putchar(int c) {
  int on = active();
  int r = real_putchar(c);
  stream_wrote(on, stdout);
  return r;
}

EXPORT int vfprintf(FILE* f, const char* format, va_list ap) {
  int on = active();
  int r = real_vfprintf(f, format, ap);
  stream_wrote(on, f);
  return r;
}

EXPORT int vprintf(const char* format, va_list ap) {
  return vfprintf(stdout, format, ap);
}

EXPORT int fprintf(FILE* f, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vfprintf(f, format, ap);
  va_end(ap);
  return r;
}

EXPORT int printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vfprintf(stdout, format, ap);
  va_end(ap);
  return r;
}

/* The checked variants a build with _FORTIFY_SOURCE calls. */
EXPORT int __vfprintf_chk(FILE* f, int flag, const char* format, va_list ap) {
  int on = active();
  int r = real___vfprintf_chk(f, flag, format, ap);
  stream_wrote(on, f);
  return r;
}

EXPORT int __vprintf_chk(int flag, const char* format, va_list ap) {
  return __vfprintf_chk(stdout, flag, format, ap);
}

EXPORT int __fprintf_chk(FILE* f, int flag, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = __vfprintf_chk(f, flag, format, ap);
  va_end(ap);
  return r;
}

EXPORT int __printf_chk(int flag, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = __vfprintf_chk(stdout, flag, format, ap);
  va_end(ap);
  return r;
}

/* --- threads, locks, conditions --------------------------------------------- */

struct start {
  void* (*fn)(void*);
  void* arg;
  int slot;
};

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
    pthread_setspecific(exit_key, (void*)1);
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

static int slot_of_thread(pthread_t t) {
  for (int i = 0; i < LS_SLOTS; ++i) {
    struct ls_slot* sl = &S->slots[i];
    if (LOAD(&sl->state) != LS_FREE && sl->pid == my_pid && sl->handle == (uint64_t)(uintptr_t)t)
      return i;
  }
  return -1;
}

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
static int relock(const pthread_mutex_t* m) {
  return (m->__data.__kind & 3) == PTHREAD_MUTEX_ERRORCHECK && m->__data.__owner == gettid_raw();
}

static int sim_mutex_lock(pthread_mutex_t* m, int64_t deadline, const char* call) {
  for (;;) {
    int r = real_pthread_mutex_trylock(m);
    if (r != EBUSY) return r;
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
  if (r == 0 && on) wake(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)m, 1);
  return r;
}

/* The clock a condition was made for (pthread_condattr_setclock), kept in
 * bit 1 of its __wrefs (bit 0 tells a process-shared one). */
static clockid_t clock_of(const pthread_cond_t* c) {
  return (c->__data.__wrefs & 2) ? CLOCK_MONOTONIC : CLOCK_REALTIME;
}

static int sim_cond_wait(pthread_cond_t* c, pthread_mutex_t* m, int64_t deadline,
                         const char* call) {
  pthread_mutex_unlock(m);
  uint32_t why = wait_for(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)c, deadline, call);
  sim_mutex_lock(m, -1, call);
  return why == LS_WOKE_TIME ? ETIMEDOUT : 0;
}

/* The clocks a timed wait may count on. */
static int wait_clock(clockid_t clock) {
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
  if (active()) wake(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)c, 1);
  return real_pthread_cond_signal(c);
}

EXPORT int pthread_cond_broadcast(pthread_cond_t* c) {
  if (active()) wake(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)c, -1);
  return real_pthread_cond_broadcast(c);
}

static int sim_sem_wait(sem_t* s, int64_t deadline, const char* call) {
  for (;;) {
    if (real_sem_trywait(s) == 0) return 0;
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
  if (r == 0 && active()) wake(LS_KEY_ADDR, my_pid, (uint64_t)(uintptr_t)s, 1);
  return r;
}

/* The C++ library waits on atomics (and its own locks) with futexes
 * through syscall(). */
static long sim_futex(uint32_t* addr, int op, uint32_t val, const struct ls_raw_timespec* t) {
  int cmd = op & FUTEX_CMD_MASK;
  if (cmd == FUTEX_WAIT || cmd == FUTEX_WAIT_BITSET) {
    if (LOAD(addr) != val) {
      errno = EAGAIN;
      return -1;
    }
    int64_t deadline = -1;
    if (t) {
      int64_t ns = sec_ns(t->tv_sec, t->tv_nsec);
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
  return -2;
}

EXPORT long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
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

/* --- processes ---------------------------------------------------------------- */

/* A slot for a process about to start, in its place in the order; it takes
 * it when it starts (adopt). */
static int new_pending_child(void) {
  holding();
  ls_lock(S);
  int c = ls_new_slot(S, 0, 0, LS_PENDING);
  if (c >= 0) S->slots[c].ppid = my_pid;
  ls_unlock(S);
  return c;
}

static void drop_slot(int c) {
  if (c < 0) return;
  ls_lock(S);
  STORE(&S->slots[c].state, LS_FREE);
  ls_unlock(S);
}

EXPORT pid_t fork(void) {
  if (!active()) return real_fork();
  int c = new_pending_child();
  pid_t pid = real_fork();
  if (pid == 0) {
    my_pid = getpid();
    me = c;
    if (c >= 0) {
      ls_lock(S);
      struct ls_slot* sl = &S->slots[c];
      sl->pid = my_pid;
      sl->tid = gettid_raw();
      STORE(&sl->state, LOAD(&S->token) == c ? LS_RUNNING : LS_READY);
      ls_unlock(S);
      pthread_setspecific(exit_key, (void*)1);
      if (LOAD(&S->token) != c) ls_wait_token(S, c);
    }
    return 0;
  }
  if (pid < 0) {
    drop_slot(c);
  } else if (c >= 0) {
    ls_lock(S);
    S->slots[c].pid = pid;
    S->slots[c].tid = pid;
    ls_unlock(S);
  }
  return pid;
}

/* A vforked child shares its parent's memory until it execs; a fork gives
 * the same result to a caller that keeps to what vfork allows. */
EXPORT pid_t vfork(void) {
  return fork();
}

/* The spawned process takes its slot when the library starts in it; until
 * then its parent waits (the order of slots stays the same run to run). A
 * program that does not load the library is let run outside lockstep. */
static void await_adoption(int c, pid_t pid) {
  long long until = ls_real_ms() + 10000;
  for (;;) {
    if (LOAD(&S->slots[c].pid) == pid) return;
    if (ls_real_ms() > until) break;
    /* Waiting for a child to start is a call, not a spin: the watch on a
     * thread that holds the token leaves it be. */
    note_call("posix_spawn");
    struct timespec ts = {0, 200000};
    real_nanosleep(&ts, NULL);
  }
  ls_lock(S);
  S->slots[c].pid = pid;
  S->slots[c].tid = pid;
  strncpy(S->slots[c].last_call, "exec (no clock library)", sizeof S->slots[c].last_call - 1);
  STORE(&S->slots[c].state, LS_LOOSE);
  ls_unlock(S);
}

static int spawned(int rc, int c, pid_t* pidp) {
  if (rc != 0) {
    drop_slot(c);
  } else if (c >= 0) {
    await_adoption(c, *pidp);
  }
  return rc;
}

EXPORT int posix_spawn(pid_t* pidp, const char* path, const posix_spawn_file_actions_t* fa,
                       const posix_spawnattr_t* at, char* const argv[], char* const envp[]) {
  if (!active()) return real_posix_spawn(pidp, path, fa, at, argv, envp);
  pid_t local;
  if (pidp == NULL) pidp = &local;
  int c = new_pending_child();
  return spawned(real_posix_spawn(pidp, path, fa, at, argv, envp), c, pidp);
}

EXPORT int posix_spawnp(pid_t* pidp, const char* file, const posix_spawn_file_actions_t* fa,
                        const posix_spawnattr_t* at, char* const argv[], char* const envp[]) {
  if (!active()) return real_posix_spawnp(pidp, file, fa, at, argv, envp);
  pid_t local;
  if (pidp == NULL) pidp = &local;
  int c = new_pending_child();
  return spawned(real_posix_spawnp(pidp, file, fa, at, argv, envp), c, pidp);
}

/* Waits for a child: robot-sim wakes the parent once a child of it is gone
 * (a zombie), so the look without waiting then finds it. */
EXPORT pid_t wait4(pid_t pid, int* status, int options, struct rusage* ru) {
  if (!active() || (options & WNOHANG)) return real_wait4(pid, status, options, ru);
  for (;;) {
    pid_t r = real_wait4(pid, status, options | WNOHANG, ru);
    if (r != 0) return r;
    if (wait_for(LS_KEY_CHILD, my_pid, 0, -1, "wait") == LS_WOKE_NONE)
      return real_wait4(pid, status, options, ru);
  }
}

EXPORT pid_t waitpid(pid_t pid, int* status, int options) {
  return wait4(pid, status, options, NULL);
}

EXPORT pid_t wait(int* status) {
  return wait4(-1, status, 0, NULL);
}

EXPORT pid_t wait3(int* status, int options, struct rusage* ru) {
  return wait4(-1, status, options, ru);
}

EXPORT int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  if (!active() || (options & WNOHANG)) return real_waitid(type, id, info, options);
  for (;;) {
    info->si_pid = 0;
    int r = real_waitid(type, id, info, options | WNOHANG);
    if (r != 0 || info->si_pid != 0) return r;
    if (wait_for(LS_KEY_CHILD, my_pid, 0, -1, "waitid") == LS_WOKE_NONE)
      return real_waitid(type, id, info, options);
  }
}

/* The C library's own system() and popen() wait inside it, out of reach:
 * these start the shell and wait for it through the waits above. */
/* The shell for a command, spawned as the C library's own system() and
 * popen() spawn theirs (a fork would copy the whole program's page tables
 * every time), through the spawn above: it takes its place in the order.
 * `defaults`: SIGINT and SIGQUIT as a fresh program has them (system()). */
static pid_t spawn_shell(const char* command, const posix_spawn_file_actions_t* fa,
                         const sigset_t* mask, int defaults) {
  posix_spawnattr_t at;
  if (posix_spawnattr_init(&at) != 0) return -1;
  short flags = 0;
  if (mask) {
    posix_spawnattr_setsigmask(&at, mask);
    flags |= POSIX_SPAWN_SETSIGMASK;
  }
  if (defaults) {
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGQUIT);
    posix_spawnattr_setsigdefault(&at, &def);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(&at, flags);
  char* argv[] = {(char*)"sh", (char*)"-c", (char*)command, NULL};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", fa, &at, argv, environ);
  posix_spawnattr_destroy(&at);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

EXPORT int system(const char* command) {
  if (!active()) return real_system(command);
  if (command == NULL) return 1;
  struct sigaction ignore, old_int, old_quit;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigset_t chld, old_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &old_mask);
  pid_t pid = spawn_shell(command, NULL, &old_mask, 1);
  /* A shell that cannot be started reads as one that could not run the
   * command, as the C library's does. */
  int status = 127 << 8;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
  }
  sigaction(SIGINT, &old_int, NULL);
  sigaction(SIGQUIT, &old_quit, NULL);
  sigprocmask(SIG_SETMASK, &old_mask, NULL);
  return status;
}

#define POPEN_MAX 16
static struct {
  FILE* f;
  pid_t pid;
} popened[POPEN_MAX];

EXPORT FILE* popen(const char* command, const char* mode) {
  if (!active()) return real_popen(command, mode);
  int reading = mode && mode[0] == 'r';
  if (mode == NULL || (mode[0] != 'r' && mode[0] != 'w')) {
    errno = EINVAL;
    return NULL;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return NULL;
  int mine = reading ? fds[0] : fds[1];
  int theirs = reading ? fds[1] : fds[0];
  /* Their end becomes the shell's standard input or output (a dup onto
   * itself only clears its close-on-exec); ours closes in the shell. */
  posix_spawn_file_actions_t fa;
  pid_t pid = -1;
  if (posix_spawn_file_actions_init(&fa) == 0) {
    posix_spawn_file_actions_adddup2(&fa, theirs, reading ? STDOUT_FILENO : STDIN_FILENO);
    pid = spawn_shell(command, &fa, NULL, 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  real_close(theirs);
  if (pid < 0) {
    real_close(mine);
    return NULL;
  }
  FILE* f = fdopen(mine, reading ? "r" : "w");
  if (f == NULL) {
    real_close(mine);
    waitpid(pid, NULL, 0);
    return NULL;
  }
  ls_lock(S);
  for (int i = 0; i < POPEN_MAX; ++i)
    if (popened[i].f == NULL) {
      popened[i].f = f;
      popened[i].pid = pid;
      break;
    }
  ls_unlock(S);
  return f;
}

EXPORT int pclose(FILE* f) {
  pid_t pid = -1;
  if (S) {
    ls_lock(S);
    for (int i = 0; i < POPEN_MAX; ++i)
      if (popened[i].f == f) {
        pid = popened[i].pid;
        popened[i].f = NULL;
      }
    ls_unlock(S);
  }
  if (pid < 0) return real_pclose(f);
  fclose(f);
  int status = -1;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

EXPORT void _exit(int status) {
  if (active()) process_ends();
  real__exit(status);
  for (;;) {
  }
}

EXPORT void _Exit(int status) {
  _exit(status);
}

/* --- the 64-bit time variants of the i686 C library ------------------------ */

#if defined(__i386__)
struct ts64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  int32_t pad;
};
struct tv64 {
  int64_t tv_sec;
  int64_t tv_usec;
};

static int64_t ts64_ns(const struct ts64* t) {
  return sec_ns(t->tv_sec, t->tv_nsec);
}

static int valid_ts64(const struct ts64* t) {
  return t->tv_sec >= 0 && valid_ns(t->tv_nsec);
}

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
  if (calendar(clock)) ns += LOAD(&S->epoch_ns);
  t->tv_sec = ns / 1000000000LL;
  t->tv_nsec = (int32_t)(ns % 1000000000LL);
  t->pad = 0;
}

EXPORT int __clock_gettime64(clockid_t clock, struct ts64* t) {
  resolve___clock_gettime64();
  if (!active()) return real___clock_gettime64(clock, t);
  struct ts64 real;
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
  if (req == NULL || !valid_ts64(req)) return EINVAL;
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
  int64_t ns = -1;
  if (t && !tv_timeout(t->tv_sec, t->tv_usec, &ns)) {
    errno = EINVAL;
    return -1;
  }
  int got = sim_select(nfds, r, w, e, ns, NULL, "select");
  if (t && got == 0) t->tv_sec = t->tv_usec = 0;
  return got;
}

EXPORT int __pthread_cond_timedwait64(pthread_cond_t* c, pthread_mutex_t* m,
                                      const struct ts64* t) {
  resolve___pthread_cond_timedwait64();
  if (!active()) return real___pthread_cond_timedwait64(c, m, t);
  if (!valid_ns(t->tv_nsec)) return EINVAL;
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
    int r = real_pthread_mutex_trylock(m);
    return r == EBUSY ? (relock(m) ? EDEADLK : EINVAL) : r;
  }
  return sim_mutex_lock(m, abs_deadline(CLOCK_REALTIME, ts64_ns(t)), "pthread_mutex_timedlock");
}
#endif
