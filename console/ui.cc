#include "console/ui.h"

#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

const UiFont normalFont = {0, 0, 0, 0, 7};

namespace {

// One cached terminal dimension. `time0` is when it was last asked (zero:
// never); `max` the last index it gave.
struct SizeCache {
  const char* command;
  timespec time0;
  int max;
};

SizeCache colsCache = {"tput cols", {0, 0}, -1};
SizeCache linesCache = {"tput lines", {0, 0}, -1};

// The monotonic clock, so a step of the wall clock neither freezes the cache
// nor makes it ask on every call.
timespec now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

int getMax(SizeCache* cache) {
  timespec t = now();
  bool asked = cache->time0.tv_sec != 0 || cache->time0.tv_nsec != 0;
  if (asked) {
    long sec = t.tv_sec - cache->time0.tv_sec;
    if (t.tv_nsec / 1000 - cache->time0.tv_nsec / 1000 < 0) --sec;
    if (sec <= 0) return cache->max;
  }

  FILE* pipe = popen(cache->command, "r");
  if (pipe == nullptr) return -1;
  char line[10];
  if (fgets(line, sizeof line, pipe) != nullptr) {
    cache->max = atoi(line) - 1;
  } else {
    cache->max = -1;
  }
  pclose(pipe);
  cache->time0 = now();
  return cache->max;
}

void setLocalFlags(tcflag_t set, tcflag_t clear, int when) {
  termios t;
  if (tcgetattr(0, &t) != 0) return;
  t.c_lflag |= set;
  t.c_lflag &= ~clear;
  tcsetattr(0, when, &t);
}

}  // namespace

void uiSetFont(UiFont font) {
  printf("\033[0m");
  if (font.bold) printf("\033[1m");
  if (font.underline) printf("\033[4m");
  if (font.reverse) printf("\033[7m");
  printf("\033[3%d;4%dm", font.foreground, font.background);
}

void uiEraseFromSOL() {
  printf("\033[1K");
}
void uiEraseToEOL() {
  printf("\033[0K");
}
void uiEraseFromTop() {
  printf("\033[1J");
}
void uiEraseToBottom() {
  printf("\033[0J");
}
void uiEraseLine() {
  printf("\033[0K\033[1K");
}
void uiErase() {
  printf("\033[0J\033[1J");
}
void uiClear() {
  printf("\033[0;0H\033[2J");
}

void uiMoveRelative(int lines, int cols) {
  if (lines > 0) {
    printf("\033[%dB", lines);
  } else if (lines < 0) {
    printf("\033[%dA", -lines);
  }
  if (cols > 0) {
    printf("\033[%dC", cols);
  } else if (cols < 0) {
    printf("\033[%dD", -cols);
  }
}

void uiMove(int line, int col) {
  if (line < 0) line = 0;
  if (col < 0) col = 0;
  printf("\033[%d;%dH", line, col);
}

void uiMoveCols(int col) {
  int m = uiGetMaxCols();
  if (m <= 0) return;
  uiMoveRelative(0, -m);
  uiMoveRelative(0, col);
}

void uiMoveLines(int line) {
  int m = uiGetMaxLines();
  if (m <= 0) return;
  uiMoveRelative(-m, 0);
  uiMoveRelative(line, 0);
}

void uiCursorOff() {
  printf("\033[?25l");
}
void uiCursorOn() {
  printf("\033[?25h");
}

void uiReset() {
  setLocalFlags(ICANON | ECHO, 0, TCSAFLUSH);
  printf("\033[?25h\033[0m");
}

void uiEchoOff() {
  setLocalFlags(0, ECHO, TCSANOW);
}
void uiEchoOn() {
  setLocalFlags(ECHO, 0, TCSANOW);
}

int uiGetMaxCols() {
  return getMax(&colsCache);
}
int uiGetMaxLines() {
  return getMax(&linesCache);
}

void uiPrintLeft(const char* text) {
  uiMoveCols(0);
  printf("%s", text);
}

void uiPrintCenter(const char* text) {
  // Halved as a 32-bit unsigned difference: a text wider than the screen
  // lands on a huge column, which the terminal clamps to the right edge.
  uint32_t diff = static_cast<uint32_t>(uiGetMaxCols()) - static_cast<uint32_t>(strlen(text));
  uiMoveCols(static_cast<int>(diff / 2));
  printf("%s", text);
}

void uiPrintRight(const char* text) {
  uiMoveCols(uiGetMaxCols() - static_cast<int>(strlen(text)));
  printf("%s", text);
}

int uiGetKey() {
  termios kept;
  bool tty = tcgetattr(0, &kept) == 0;
  if (tty) {
    termios raw = kept;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
  }
  unsigned char key;
  ssize_t n = read(0, &key, 1);
  // TCSAFLUSH drops the rest of a multi-byte key.
  if (tty) tcsetattr(0, TCSAFLUSH, &kept);
  return n == 1 ? key : -1;
}
