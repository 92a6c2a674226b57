/* The simulated clock's library: reads and writes of the device
 * terminals, standard input and pipes, and waits on them in poll and
 * select. */
#include "sim/clock/preload.h"

/* --- files: channels, pipes ------------------------------------------------ */

struct fd_kind kind_of(int fd) {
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
int buffer_empty(FILE* f) {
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

int wait_readable(int fd, FILE* f, const char* call) {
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

int sim_poll(struct pollfd* fds, nfds_t n, int64_t timeout_ns, const sigset_t* mask,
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

int sim_select(int nfds, fd_set* r, fd_set* w, fd_set* e, int64_t timeout_ns,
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
