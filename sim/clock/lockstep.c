/* The core of the lockstep table (lockstep.h): robot-sim and the preloaded
 * library both build it. */
#define _GNU_SOURCE
#include "sim/clock/lockstep.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "sim/clock/lockstep_raw.h"

/* An acquire load that sees a release store also sees the plain writes made before it, so the code
   below fills a record first and stores its state, token or magic last. */
#define LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define STORE(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)

struct ls_shared* ls_map(const char* path, int create) {
  int fd = open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0600);
  if (fd < 0) return NULL;
  /* The new file is empty, and touching a mapping beyond the end of its file raises SIGBUS, so the
     size comes before the mmap. */
  if (create && ftruncate(fd, (off_t)sizeof(struct ls_shared)) != 0) {
    close(fd);
    return NULL;
  }
  void* p = mmap(NULL, sizeof(struct ls_shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return NULL;
  struct ls_shared* s = (struct ls_shared*)p;
  if (create) {
    memset(s, 0, sizeof *s);
    /* Slot 0 is a real slot, so the zeroed token has to be set to the scheduler. The magic goes in
       last: a process that reads it also finds the version and token in place. */
    s->token = LS_SCHEDULER;
    s->version = LS_VERSION;
    STORE(&s->magic, LS_MAGIC);
  } else if (LOAD(&s->magic) != LS_MAGIC || s->version != LS_VERSION) {
    munmap(p, sizeof(struct ls_shared));
    return NULL;
  }
  return s;
}

/* A timeout of 1500 ms becomes 1 s and 500000000 ns; a negative one leaves `t` NULL, which means
   no limit. A wake, a changed word, a signal and a time-out all look alike here, so callers must
   check their condition again. */
void ls_futex_wait(uint32_t* word, uint32_t seen, int timeout_ms) {
  struct ls_raw_timespec ts, *t = NULL;
  if (timeout_ms >= 0) {
    ts.tv_sec = timeout_ms / 1000;
    ts.tv_nsec = (long)(timeout_ms % 1000) * 1000000L;
    t = &ts;
  }
  ls_raw_syscall(SYS_futex, word, FUTEX_WAIT, seen, t, NULL, 0);
}

void ls_futex_wake(uint32_t* word) {
  ls_raw_syscall(SYS_futex, word, FUTEX_WAKE, 0x7fffffff, NULL, NULL, 0);
}

/* A futex lock: 0 free, 1 taken, 2 taken with waiters. Held only for a few
 * table updates, never across a wait. */
void ls_lock(struct ls_shared* s) {
  uint32_t c = 0;
  if (__atomic_compare_exchange_n(&s->lock, &c, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
  /* Whoever comes this way marks the lock 2 even if nobody else waits. That costs at most one
     needless wake in ls_unlock, while a 1 here could leave a sleeper unwoken. */
  if (c != 2) c = __atomic_exchange_n(&s->lock, 2, __ATOMIC_ACQUIRE);
  while (c != 0) {
    ls_futex_wait(&s->lock, 2, -1);
    c = __atomic_exchange_n(&s->lock, 2, __ATOMIC_ACQUIRE);
  }
}

void ls_unlock(struct ls_shared* s) {
  if (__atomic_exchange_n(&s->lock, 0, __ATOMIC_RELEASE) == 2) {
    ls_raw_syscall(SYS_futex, &s->lock, FUTEX_WAKE, 1, NULL, NULL, 0);
  }
}

int ls_new_slot(struct ls_shared* s, int32_t pid, int32_t tid, uint32_t state) {
  for (int i = 0; i < LS_SLOTS; ++i) {
    struct ls_slot* sl = &s->slots[i];
    if (LOAD(&sl->state) != LS_FREE) continue;
    /* `go` outlives the slot's reuse: reset to 0, it could come back to a value an earlier sleeper
       had read, and that sleeper would miss its wake-up. */
    uint32_t go = sl->go;
    memset(sl, 0, sizeof *sl);
    sl->go = go;
    sl->pid = pid;
    sl->tid = tid;
    sl->deadline_ns = -1;
    sl->seq = s->next_seq++;
    sl->ready_seq = s->next_ready_seq++;
    STORE(&sl->state, state);
    return i;
  }
  return -1;
}

/* The fresh ready_seq queues the slot behind those already ready. Clearing the key and deadline
   ends the wait as a whole, whichever of the two was met. */
void ls_make_ready(struct ls_shared* s, int i, uint32_t why) {
  struct ls_slot* sl = &s->slots[i];
  sl->woke = why;
  sl->ready_seq = s->next_ready_seq++;
  sl->deadline_ns = -1;
  sl->key_kind = LS_KEY_NONE;
  STORE(&sl->state, LS_READY);
}

static int waits_on(const struct ls_slot* sl, uint32_t kind, int32_t pid, uint64_t value) {
  if (sl->key_kind == LS_KEY_FILES)
    return kind == LS_KEY_CHANNEL || kind == LS_KEY_PIPE || kind == LS_KEY_ADVANCE;
  if (sl->key_kind != kind || sl->key_value != value) return 0;
  /* Channel and pipe values mean the same in every process, but an address does not: a wake for
     address 4096 in pid 10 leaves a waiter on 4096 in pid 11 asleep. */
  return kind == LS_KEY_CHANNEL || kind == LS_KEY_PIPE || sl->key_pid == pid;
}

/* Each round picks one waiter, which then leaves LS_WAIT and is not found again. With waiters
   numbered 5, 3 and 9 and `n` 2, it readies 3, then 5, and they get the token in that order. The
   token itself does not move. */
int ls_wake_key(struct ls_shared* s, uint32_t kind, int32_t pid, uint64_t value, int n) {
  int woken = 0;
  while (n < 0 || woken < n) {
    /* The oldest waiter first: the one whose wait began first (its
     * ready_seq holds the order it gave the token up in). */
    int best = -1;
    for (int i = 0; i < LS_SLOTS; ++i) {
      struct ls_slot* sl = &s->slots[i];
      if (LOAD(&sl->state) != LS_WAIT || !waits_on(sl, kind, pid, value)) continue;
      if (best < 0 || sl->ready_seq < s->slots[best].ready_seq) best = i;
    }
    if (best < 0) break;
    ls_make_ready(s, best, LS_WOKE_KEY);
    ++woken;
  }
  return woken;
}

void ls_give_scheduler(struct ls_shared* s) {
  STORE(&s->token, LS_SCHEDULER);
  __atomic_add_fetch(&s->sched_go, 1, __ATOMIC_RELEASE);
  ls_futex_wake(&s->sched_go);
}

void ls_pass_token(struct ls_shared* s) {
  int best = -1;
  for (int i = 0; i < LS_SLOTS; ++i) {
    uint32_t st = LOAD(&s->slots[i].state);
    if ((st != LS_READY && st != LS_PENDING) || s->slots[i].exiting) continue;
    if (best < 0 || s->slots[i].ready_seq < s->slots[best].ready_seq) best = i;
  }
  if (best < 0) {
    ls_give_scheduler(s);
    return;
  }
  struct ls_slot* sl = &s->slots[best];
  /* A pending one takes the token when it starts (ls_adopt in the library). */
  if (LOAD(&sl->state) == LS_READY) STORE(&sl->state, LS_RUNNING);
  STORE(&s->token, best);
  /* The bump follows the token: a thread that read the old `go` and is about to sleep is turned
     back by the futex, and then finds the token its own. */
  __atomic_add_fetch(&sl->go, 1, __ATOMIC_RELEASE);
  ls_futex_wake(&sl->go);
}

int ls_wait_token(struct ls_shared* s, int me) {
  for (;;) {
    /* `go` is read before the token. The other way round, a hand-over between the two reads would
       go unseen until the 200 ms limit, which is there so that `stop` gets noticed. */
    uint32_t g = LOAD(&s->slots[me].go);
    if (LOAD(&s->token) == me && LOAD(&s->slots[me].state) == LS_RUNNING) return 1;
    if (LOAD(&s->stop)) return 0;
    ls_futex_wait(&s->slots[me].go, g, 200);
  }
}

/* Sleeps at most once, so 0 can also mean an early return; the caller decides whether to wait
   again. */
int ls_wait_scheduler(struct ls_shared* s, int timeout_ms) {
  uint32_t g = LOAD(&s->sched_go);
  if (LOAD(&s->token) == LS_SCHEDULER) return 1;
  ls_futex_wait(&s->sched_go, g, timeout_ms);
  return LOAD(&s->token) == LS_SCHEDULER;
}

int ls_channel_of(const struct ls_shared* s, uint64_t key) {
  uint32_t n = LOAD(&s->nchannels);
  for (uint32_t i = 0; i < n && i < LS_CHANNELS; ++i)
    if (s->channels[i].key == key) return (int)i;
  return -1;
}

uint64_t ls_file_key(uint64_t dev, uint64_t ino) {
  return (dev << 40) ^ ino ^ (dev >> 24);
}

long (*ls_raw_syscall)(long number, ...) = syscall;

long long ls_real_ms(void) {
  struct ls_raw_timespec ts;
  ls_raw_syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
  /* The cast comes before the product because long has 32 bits on i686. 2 s and 345678901 ns give
     2345. */
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
