/* The simulated clock's library: processes a program starts and waits
 * for, and its end. */
#include "sim/clock/preload.h"

extern char** environ;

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
