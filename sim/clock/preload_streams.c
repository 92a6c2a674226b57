/* The simulated clock's library: the C library's streams, whose reads
 * and writes reach their files inside it. */
#include "sim/clock/preload.h"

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
