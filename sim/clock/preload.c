/* The simulated clock's preloaded library: loaded into the program and into
 * every process it starts (LD_PRELOAD, the environment's SIM_CLOCK naming
 * the table robot-sim made), it answers every clock read from simulated
 * time and turns every wait into a wait in the lockstep table
 * (lockstep.h): the thread gives the token up, and robot-sim's scheduler
 * or the thread that ends the wait hands it back.
 *
 * Without SIM_CLOCK, or inside qemu itself (whose guest loads the library
 * of its own class), every call passes straight through. */
#define PRELOAD_DEFINE_REAL /* the real functions' pointers live here */
#include "sim/clock/preload.h"

/* --- state --------------------------------------------------------------- */

struct ls_shared* S;
int init_state; /* 0 not yet, 1 under way, 2 done */
pid_t my_pid;
__thread int me = -1;
__thread int in_lib;
__thread int in_init;
pthread_key_t exit_key;

pid_t gettid_raw(void) {
  return (pid_t)real_syscall(SYS_gettid);
}

void note_call(const char* call) {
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
int holding(void) {
  if (me >= 0 && LOAD(&S->token) == me && LOAD(&S->slots[me].state) == LS_RUNNING) return 1;
  join_lockstep();
  return me >= 0 && LOAD(&S->token) == me;
}

/* Gives the token up until the key is woken or simulated time reaches
 * `deadline_ns` (-1: never); returns why it woke (LS_WOKE_*), or
 * LS_WOKE_NONE once the run is over. */
uint32_t wait_for(uint32_t kind, int32_t pid, uint64_t value, int64_t deadline_ns,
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

void wake(uint32_t kind, int32_t pid, uint64_t value, int n) {
  in_lib = 1;
  ls_lock(S);
  ls_wake_key(S, kind, pid, value, n);
  ls_unlock(S);
  in_lib = 0;
}

/* Nanoseconds of a time in seconds and nanoseconds; a time too far to
 * count (the longest time a timespec holds: "for ever") saturates. */
int64_t sec_ns(int64_t sec, int64_t nsec) {
  if (sec > INT64_MAX / 1000000000LL - 1) return INT64_MAX;
  if (sec < INT64_MIN / 1000000000LL + 1) return INT64_MIN;
  return sec * 1000000000LL + nsec;
}

int64_t ts_ns(const struct timespec* t) {
  return sec_ns((int64_t)t->tv_sec, t->tv_nsec);
}

/* Nanoseconds the kernel takes in a time: from 0 to below a second. */
int valid_ns(int64_t ns) {
  return ns >= 0 && ns < 1000000000LL;
}

/* A length of time the kernel takes: its seconds not below 0 either. */
int valid_ts(const struct timespec* t) {
  return t->tv_sec >= 0 && valid_ns(t->tv_nsec);
}

/* The clocks that read the calendar: the epoch plus simulated time. */
int calendar(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE ||
         clock == CLOCK_REALTIME_ALARM || clock == CLOCK_TAI;
}

/* Simulated time of an absolute time on `clock`; a time before simulated
 * time 0 has passed (0, not a negative time, which would mean no deadline). */
int64_t abs_deadline(clockid_t clock, int64_t abs_ns) {
  if (calendar(clock)) {
    int64_t epoch = LOAD(&S->epoch_ns);
    abs_ns = abs_ns < INT64_MIN + epoch ? INT64_MIN : abs_ns - epoch;
  }
  return abs_ns < 0 ? 0 : abs_ns;
}

/* A select() time-out in ns: false for a negative one, which the kernel
 * refuses; microseconds past a second carry over, as the kernel takes them. */
int tv_timeout(int64_t sec, int64_t usec, int64_t* ns) {
  if (sec < 0 || usec < 0) return 0;
  *ns = sec > INT64_MAX / 2 ? INT64_MAX : sec_ns(sec + usec / 1000000, (usec % 1000000) * 1000);
  return 1;
}

/* The deadline `ns` from now (-1: none, for a negative `ns`). */
int64_t after(int64_t ns) {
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

void init(void) {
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
void process_ends(void) {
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
