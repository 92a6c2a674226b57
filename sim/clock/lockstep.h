/* The simulated clock's shared table: one file mapped by robot-sim and by
 * every process of the program (through the preloaded time library), for
 * 64-bit and 32-bit processes alike, so every field has a fixed width and
 * place.
 *
 * One thread runs at a time: the one holding the token (a slot of the
 * table, or the scheduler in robot-sim). A thread gives the token up only
 * when it waits (for simulated time, a device, standard input, a child, a
 * lock...); the next ready thread gets it in a fixed order, and when none
 * is ready the scheduler moves simulated time on to the next due event.
 * Whoever makes a waiting thread ready does so while holding the token, so
 * no wake-up is lost and none races the clock.
 *
 * Plain C: the preloaded library is built from it for x86-64 and i686. */
#ifndef SIM_CLOCK_LOCKSTEP_H
#define SIM_CLOCK_LOCKSTEP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LS_MAGIC 0x4b434f4cu /* "LOCK" */
#define LS_VERSION 1u
#define LS_SLOTS 256
#define LS_CHANNELS 16
#define LS_SCHEDULER (-1)
#define LS_NONE (-2)

/* A slot's state. */
enum {
  LS_FREE = 0,
  LS_PENDING, /* made for a thread or process that has not started yet */
  LS_READY,   /* wants the token */
  LS_RUNNING, /* holds the token */
  LS_WAIT,    /* gave the token up: waits for its time, its key or both */
  LS_LOOSE    /* held the token too long without waiting: runs outside lockstep */
};

/* What a waiting slot waits for (besides its deadline). */
enum {
  LS_KEY_NONE = 0,
  LS_KEY_CHANNEL, /* bytes on a channel (value: channel index) */
  LS_KEY_ADDR,    /* a mutex, condition, semaphore, futex or thread (pid, address) */
  LS_KEY_CHILD,   /* a child process of `pid` ends */
  LS_KEY_PIPE,    /* something happens on a pipe (value: its inode key) */
  LS_KEY_ADVANCE, /* simulated time moves on (a yield) */
  LS_KEY_FILES    /* any of several files: bytes on any channel, news on any pipe, or
                     simulated time moving on (poll, select) */
};

/* Why a waiting slot was made ready. */
enum { LS_WOKE_NONE = 0, LS_WOKE_TIME, LS_WOKE_KEY, LS_WOKE_SIGNAL };

struct ls_slot {
  uint32_t state;
  uint32_t go; /* futex word: bumped whenever the slot is handed the token */
  int32_t pid, tid, ppid;
  uint32_t is_sim; /* a thread of robot-sim's own */
  uint64_t seq;       /* order of making: fixed from run to run */
  uint64_t ready_seq; /* order among the ready */
  int64_t deadline_ns; /* -1: none */
  uint64_t key_value;
  int32_t key_pid;
  uint32_t key_kind;
  uint32_t woke;
  uint32_t calls; /* entries into the clock, for the watch on a thread that never waits */
  uint32_t exiting; /* its process is ending: robot-sim waits for the end */
  uint64_t handle;  /* the thread's pthread_t, for a join */
  char name[16];
  char last_call[32];
} __attribute__((aligned(8)));

/* A byte stream between the program and robot-sim whose two ends are
 * counted, so that bytes on their way (a terminal's buffers hand them over
 * a moment later) are known to be coming. */
struct ls_channel {
  uint64_t key;        /* the program side's file: inode key (ls_file_key) */
  uint64_t to_sim;     /* bytes the program wrote */
  uint64_t at_sim;     /* ... that robot-sim has taken */
  uint64_t to_program; /* bytes robot-sim sent */
  uint64_t at_program; /* ... that the program has read (or that were flushed) */
  uint32_t taken;      /* futex word: bumped when robot-sim has taken bytes */
  uint32_t flags;
  uint32_t sync_asked, sync_done; /* opens and closes handed over */
} __attribute__((aligned(8)));

#define LS_CHANNEL_READ_NOTICE 1u /* robot-sim wants to know of each read */

struct ls_shared {
  uint32_t magic, version;
  uint32_t lock;
  int32_t token;
  uint32_t sched_go; /* futex word: bumped when the scheduler is handed the token */
  uint32_t nchannels;
  int64_t now_ns;
  int64_t epoch_ns; /* the calendar clock at simulated time 0 */
  uint64_t next_seq;
  uint64_t next_ready_seq;
  uint64_t next_wait_seq;
  uint32_t sim_wake; /* futex word robot-sim's helpers wait on (channel notices) */
  uint32_t stop;     /* the run is over: every wait returns at once */
  struct ls_channel channels[LS_CHANNELS];
  struct ls_slot slots[LS_SLOTS];
} __attribute__((aligned(8)));

/* --- the core, shared by robot-sim and the preloaded library --- */

/* Maps the table; create: robot-sim makes it. NULL on failure. */
struct ls_shared* ls_map(const char* path, int create);

void ls_lock(struct ls_shared* s);
void ls_unlock(struct ls_shared* s);

/* A free slot for a thread (state PENDING or READY); lock held. -1 if full. */
int ls_new_slot(struct ls_shared* s, int32_t pid, int32_t tid, uint32_t state);

/* Marks slot `i` ready; lock held. */
void ls_make_ready(struct ls_shared* s, int i, uint32_t why);

/* Makes ready the waiting slots on a key, the oldest first, at most `n`
 * (-1: all); lock held. Returns how many. A channel's, a pipe's or time's
 * wake-up also makes ready every slot waiting on files (LS_KEY_FILES). */
int ls_wake_key(struct ls_shared* s, uint32_t kind, int32_t pid, uint64_t value, int n);

/* Gives the token on to the first ready slot, or to the scheduler; lock
 * held by the token's holder. */
void ls_pass_token(struct ls_shared* s);

/* Hands the token to the scheduler, whoever is ready; lock held. */
void ls_give_scheduler(struct ls_shared* s);

/* Waits until slot `me` holds the token (lock not held). False once the
 * run is over. */
int ls_wait_token(struct ls_shared* s, int me);

/* Waits for the scheduler's turn (robot-sim); real-time limit in ms, -1
 * none. True if the scheduler holds the token. */
int ls_wait_scheduler(struct ls_shared* s, int timeout_ms);

/* The channel whose program side is this file, or -1. */
int ls_channel_of(const struct ls_shared* s, uint64_t key);

/* A file's identity, from its device and inode numbers. */
uint64_t ls_file_key(uint64_t dev, uint64_t ino);

/* Futex helpers on shared memory (never private: the table spans processes). */
void ls_futex_wait(uint32_t* word, uint32_t seen, int timeout_ms);
void ls_futex_wake(uint32_t* word);

#ifdef __cplusplus
}
#endif

#endif
