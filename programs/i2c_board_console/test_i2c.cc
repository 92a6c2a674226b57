// I2C board console: finds the USB-serial I2C master board, lists the devices
// that answer on its bus, opens one and reads from or writes to it by hand, as
// often as the operator wants.
//
// Exit status: 0 after the operator ends the run, 1 after a failure or the end
// of standard input at a prompt, 2 after an interrupt. Every exit goes
// through `finalize`, which shows the finish screen and restores the terminal.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/ui.h"
#include "i2c/error_report.h"
#include "i2c/i2c.h"

namespace {

constexpr char kSourceFile[] = "test_i2c.cc";

// Source lines printed with the diagnostics.
constexpr int kLineNoBus = 110;
constexpr int kLineNoDevice = 154;
constexpr int kLineInvalidInput = 237;
constexpr int kLinePathTooLong = 120;

constexpr int kExitFailure = 1;
constexpr int kExitInterrupted = 2;

constexpr char kBusPrefix[] = "/dev/ttyUSB-KEBO";
constexpr char kBusListCommand[] = "ls /dev/ttyUSB-KEBO* 2> /dev/null";
constexpr size_t kPathSize = 128;   // 127 characters
constexpr size_t kEntrySize = 128;  // one typed answer, 127 characters
constexpr size_t kDataSize = 256;
constexpr int kValueColumn = 20;
constexpr int kDeviceAddresses = 128;

const UiFont kTitleFont = {1, 0, 0, 7, 0};   // bold, white on black
const UiFont kFinishFont = {1, 0, 0, 7, 1};  // bold, white on red

// Set by the SIGINT handler. SIGINT is blocked except while the console
// waits for the operator, so the interrupt always lands in a wait and is
// carried from there to exit() and `finalize`.
std::atomic<bool> interrupted{false};
sigset_t waitMask;

void onInterrupt(int) {
  interrupted.store(true, std::memory_order_relaxed);
}

void setUpInterrupt() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &waitMask);
  sigdelset(&waitMask, SIGINT);
}

// Takes an interrupt that came while the console was busy.
void checkInterrupt() {
  sigset_t kept;
  sigprocmask(SIG_SETMASK, &waitMask, &kept);
  sigprocmask(SIG_SETMASK, &kept, nullptr);
  if (interrupted.load(std::memory_order_relaxed)) exit(kExitInterrupted);
}

#define diagnostic(line, ...) (fflush(stdout), i2c_report_error(kSourceFile, "main", line, __VA_ARGS__))

// Waits until standard input is readable, has ended or `timeoutNs` (-1:
// none) has passed. Returns the poll events (0 after the time-out), or -1
// when interrupted.
int waitInput(long timeoutNs) {
  timespec timeout{0, timeoutNs};
  for (;;) {
    pollfd p{0, POLLIN, 0};
    int r = ppoll(&p, 1, timeoutNs < 0 ? nullptr : &timeout, &waitMask);
    if (r >= 0) return r == 0 ? 0 : p.revents;
    if (errno != EINTR) return POLLERR;
    if (interrupted.load(std::memory_order_relaxed)) return -1;
  }
}

enum class KeyWait { kKey, kEnded, kInterrupted };

KeyWait waitKeyLoop() {
  for (;;) {
    int events = waitInput(-1);
    if (events < 0) return KeyWait::kInterrupted;
    if (uiGetKey() >= 0) return KeyWait::kKey;
    if (events != 0) return KeyWait::kEnded;  // readable, yet nothing came
  }
}

// Waits for one key. A terminal stays in key mode without echo for the
// whole wait, so every key (Backspace and kill-line too) is one that counts
// and none is shown; ended input stops the wait instead of polling forever.
KeyWait waitKey() {
  fflush(stdout);
  termios kept;
  if (tcgetattr(0, &kept) != 0) return waitKeyLoop();
  termios keys = kept;
  keys.c_lflag &= ~(ICANON | ECHO);
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &keys);
  KeyWait result = waitKeyLoop();
  // TCSAFLUSH, as in uiGetKey: the rest of a multi-byte key is dropped.
  tcsetattr(0, TCSAFLUSH, &kept);
  return result;
}

// Reads one typed line into `entry`: at most kEntrySize - 1 characters with
// the line end; the rest of a longer line is dropped, and `overlong` says so.
// Returns false when standard input has ended before anything came. An
// interrupt while waiting ends the program.
bool readEntry(char (&entry)[kEntrySize], bool* overlong = nullptr) {
  fflush(stdout);
  size_t length = 0;
  bool any = false;
  bool dropped = false;
  for (;;) {
    if (waitInput(-1) < 0) exit(kExitInterrupted);
    unsigned char c;
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (length < kEntrySize - 1) {
      entry[length++] = static_cast<char>(c);
    } else {
      dropped = true;
    }
    if (c == '\n') break;
  }
  entry[length] = '\0';
  if (overlong != nullptr) *overlong = dropped;
  return any;
}

long readHex(const char (&entry)[kEntrySize]) {
  return strtol(entry, nullptr, 16);
}

// A label at the left edge, the cursor then at the value column.
void printLabel(const char* format, ...) {
  char label[64];
  va_list args;
  va_start(args, format);
  vsnprintf(label, sizeof label, format, args);
  va_end(args);
  uiPrintLeft(label);
  uiMoveCols(kValueColumn);
}

void printTitle() {
  uiSetFont(kTitleFont);
  uiEraseLine();
  printf("\n");
  uiEraseLine();
  uiPrintCenter("KEBO7702 I2C Master Board Test Program\n");
  uiEraseLine();
  printf("\n");
  uiSetFont(normalFont);
}

void finalize() {
  uiSetFont(kFinishFont);
  uiCursorOff();
  uiMoveLines(uiGetMaxLines());
  uiPrintCenter("    Press any key to finish    ");
  fflush(stdout);
  waitKey();
  uiReset();
  uiClear();
}

[[noreturn]] void fail() {
  printf("ERROR\n");
  exit(kExitFailure);
}

// Lists the boards on the screen; returns how many there are and keeps the
// first in `first` (empty when it does not fit).
int listBusses(char (&first)[kPathSize]) {
  first[0] = '\0';
  FILE* ls = popen(kBusListCommand, "r");
  if (ls == nullptr) return 0;
  int count = 0;
  bool atLineStart = true;
  bool firstFits = true;
  char chunk[kPathSize];
  while (fgets(chunk, sizeof chunk, ls) != nullptr) {
    size_t length = strlen(chunk);
    bool complete = length > 0 && chunk[length - 1] == '\n';
    if (complete) chunk[--length] = '\0';
    if (atLineStart) {
      ++count;
      if (count == 1) memcpy(first, chunk, length + 1);
    } else if (count == 1 && length > 0) {
      firstFits = false;
    }
    printf("%s", chunk);
    if (complete) printf(" ");
    atLineStart = complete;
  }
  if (!atLineStart) printf(" ");
  pclose(ls);
  if (!firstFits) first[0] = '\0';
  return count;
}

}  // namespace

int main() {
  atexit(finalize);
  setUpInterrupt();

  uiClear();
  uiMove(0, 0);
  uiSetFont(normalFont);
  uiErase();
  uiCursorOff();

  uiMove(uiGetMaxLines() / 2, 0);
  printTitle();
  uiCursorOff();
  printf("\n");
  uiPrintCenter("[ Press any key to start ]\n");
  if (waitKey() == KeyWait::kInterrupted) exit(kExitInterrupted);

  uiCursorOn();
  uiErase();
  uiMove(0, 0);
  printTitle();
  printf("\n");
  uiSetFont(normalFont);

  // The bus.
  char path[kPathSize];
  char entry[kEntrySize];
  printLabel("I2C bus list");
  printf(": ");
  fflush(stdout);
  int busses = listBusses(path);
  checkInterrupt();
  if (busses == 0) {
    printf("ERROR\n");
    diagnostic(kLineNoBus, "No I2C bus");
    exit(kExitFailure);
  }
  printf("\n");
  if (busses > 1) {
    printLabel("I2C bus file");
    printf("? %s", kBusPrefix);
    bool overlong = false;
    if (!readEntry(entry, &overlong)) fail();
    entry[strcspn(entry, "\n")] = '\0';
    int length = snprintf(path, sizeof path, "%s%s", kBusPrefix, entry);
    if (overlong || length < 0 || static_cast<size_t>(length) >= sizeof path) {
      path[0] = '\0';
    }
  }
  if (path[0] == '\0') {
    printf("ERROR\n");
    diagnostic(kLinePathTooLong, "I2C bus file name is too long\n");
    exit(kExitFailure);
  }
  printLabel("I2C bus open");
  printf(": ");
  fflush(stdout);
  I2cBusHandle* bus = i2cBusOpen(path);
  if (bus == nullptr) fail();
  printf("OK\n");

  // The device.
  printLabel("I2C device list");
  printf(": ");
  fflush(stdout);
  int devices = 0;
  int address = 0;
  for (int a = 0; a < kDeviceAddresses; ++a) {
    checkInterrupt();
    if (i2cBusHasDevice(bus, static_cast<char>(a))) {
      printf("0x%02X ", a);
      fflush(stdout);
      ++devices;
      address = a;
    }
  }
  if (devices == 0) {
    printf("ERROR\n");
    diagnostic(kLineNoDevice, "ERROR: No Device\n");
    i2cBusClose(bus);
    exit(kExitFailure);
  }
  printf("\n");
  if (devices > 1) {
    printLabel("I2C device address");
    printf("? 0x");
    if (!readEntry(entry)) fail();
    address = static_cast<int>(readHex(entry));
  }
  printLabel("I2C device open");
  printf(": ");
  fflush(stdout);
  I2cDeviceHandle* device = i2cDeviceOpen(bus, static_cast<char>(address & 0xFF));
  if (device == nullptr) {
    printf("ERROR\n");
    i2cBusClose(bus);
    exit(kExitFailure);
  }
  printf("OK\n");

  // Transfers.
  uint8_t data[kDataSize];
  for (;;) {
    uiMove(0, 0);
    uiErase();
    printTitle();
    printf("\n");
    printLabel("I2C bus");
    printf(": %s\n", path);
    printLabel("I2C device");
    printf(": 0x%02X\n", static_cast<unsigned>(address));
    printf("\n");

    printLabel("Read / Write [r/w]");
    printf("? ");
    if (!readEntry(entry)) exit(kExitFailure);
    if (entry[0] == 'r') {
      printLabel("Data size");
      printf("? 0x");
      if (!readEntry(entry)) exit(kExitFailure);
      uint8_t size = static_cast<uint8_t>(readHex(entry) & 0xFF);
      fflush(stdout);
      int result = i2cRead(device, data, size);
      for (int i = 0; i < result; ++i) {
        printLabel("Read data [0x%02X]", i);
        printf(": 0x%02X\n", data[i]);
      }
      printLabel("Read");
      printf(result == size ? ": OK\n" : ": ERROR\n");
    } else if (entry[0] == 'w') {
      printLabel("Data size");
      printf("? 0x");
      if (!readEntry(entry)) exit(kExitFailure);
      uint8_t size = static_cast<uint8_t>(readHex(entry) & 0xFF);
      for (int i = 0; i < size; ++i) {
        printLabel("Write data [0x%02X]", i);
        printf("? 0x");
        if (!readEntry(entry)) exit(kExitFailure);
        data[i] = static_cast<uint8_t>(readHex(entry) & 0xFF);
      }
      fflush(stdout);
      int result = i2cWrite(device, data, size);
      printLabel("Write");
      printf(result == size ? ": OK\n" : ": ERROR\n");
    } else {
      diagnostic(kLineInvalidInput, "Invalid input\n");
    }
    checkInterrupt();

    printf("\n");
    printLabel("Countniue [y/n]");
    printf("? ");
    if (!readEntry(entry)) exit(kExitFailure);
    if (entry[0] != 'y') break;
  }

  printf("\n");
  printLabel("I2C device close");
  printf(": ");
  i2cDeviceClose(device);
  printf("OK\n");
  printLabel("I2C bus close");
  printf(": ");
  i2cBusClose(bus);
  printf("OK\n");
  return 0;
}
