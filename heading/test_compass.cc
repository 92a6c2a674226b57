#include "heading/test_compass.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/process_end.h"
#include "heading/compass.h"
#include "i2c/i2c.h"

std::atomic<double> angle{0.0};

namespace {

constexpr char kListBoards[] = "ls /dev/ttyUSB-KEBO* 2> /dev/null";
constexpr char kBoardPrefix[] = "/dev/ttyUSB-KEBO";
constexpr int kTextSize = 128;  // path and operator entry: 127 characters
constexpr useconds_t kPeriodUs = 60000;

[[noreturn]] void fail() {
  std::printf("ERROR\n");
  std::fflush(stdout);
  end_process(1);
}

// Skips what is left of an overlong line.
void skip_rest_of_line(FILE* in) {
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') {
  }
}

// Cuts the line end off a line read by fgets; false when the line was longer
// than the buffer holds (its rest is then skipped).
bool take_line(char* text, FILE* in) {
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') {
    text[n - 1] = '\0';
    return true;
  }
  if (n + 1 < kTextSize) return true;  // the last line, without a line end
  int c = std::fgetc(in);
  if (c == '\n' || c == EOF) return true;
  skip_rest_of_line(in);
  return false;
}

// Lists the boards; `path` is left holding the last one. Entries too long for
// the buffer could not be opened whole and are passed over.
int list_boards(char* path) {
  FILE* list = popen(kListBoards, "r");
  if (list == nullptr) return 0;
  int count = 0;
  char line[kTextSize];
  while (std::fgets(line, sizeof line, list) != nullptr) {
    if (!take_line(line, list)) continue;
    std::memcpy(path, line, sizeof line);
    ++count;
  }
  pclose(list);
  return count;
}

// One line from the operator, its line end cut; end of input fails the
// start-up, and so does a line too long for the buffer.
void read_answer(char* entry) {
  if (std::fgets(entry, kTextSize, stdin) == nullptr) fail();
  if (!take_line(entry, stdin)) {
    std::fprintf(stderr, "ERROR: answer longer than %d characters\n", kTextSize - 1);
    fail();
  }
}

double map_heading(double rel) {
  if (rel >= 270) return rel * ((360 - rel) / 90);
  if (rel >= 0 && rel < 180) return rel;
  return rel + ((rel - 180) / 90) * 10;
}

}  // namespace

void* compass_thread(void*) {
  char path[kTextSize] = "";
  char entry[kTextSize] = "";

  int boards = list_boards(path);
  if (boards == 0) {
    std::printf("ERROR\n");
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: No I2C bus");
    end_process(1);
  }
  std::printf("\n");
  if (boards > 1) {
    std::printf("I2C bus file");
    std::printf("%s", kBoardPrefix);
    std::fflush(stdout);
    read_answer(entry);
    int n = std::snprintf(path, sizeof path, "%s%s", kBoardPrefix, entry);
    if (n < 0 || n >= static_cast<int>(sizeof path)) {
      std::fprintf(stderr, "ERROR: I2C bus file name longer than %d characters\n", kTextSize - 1);
      fail();
    }
  }

  I2cBusHandle* bus = i2cBusOpen(path);
  if (bus == nullptr) fail();

  int devices = 0;
  int address = 0;
  for (int a = 0; a < 128; ++a) {
    if (i2cBusHasDevice(bus, static_cast<char>(a))) {
      ++devices;
      address = a;
    }
  }
  if (devices == 0) {
    std::printf("ERROR\n");
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: No Device\n");
    i2cBusClose(bus);
    end_process(1);
  }
  if (devices > 1) {
    std::printf("0x");
    std::fflush(stdout);
    read_answer(entry);
    address = static_cast<int>(std::strtol(entry, nullptr, 16) & 0xFF);
  }

  CompassHandle* compass = compassOpen(bus, static_cast<uint8_t>(address));
  if (compass == nullptr) {
    // Said before the close, whose break may take half a second on the line.
    std::printf("ERROR\n");
    std::fflush(stdout);
    i2cBusClose(bus);
    end_process(1);
  }

  std::printf("キャリブレーションスタート\n");
  std::fflush(stdout);
  compassStartCalibration(compass);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  compassStopCalibration(compass);
  if (c == EOF) {
    // Nobody is left to end the calibration: the compass is taken out of it
    // and the start-up fails, as at the other prompts.
    std::fprintf(stderr, "ERROR: end of input during the calibration\n");
    fail();
  }
  // A reference that failed would turn every later heading into NaN for the
  // rest of the run; it is taken again until the compass gives one.
  double reference = compassGetAngle(compass);
  while (std::isnan(reference)) {
    usleep(kPeriodUs);
    reference = compassGetAngle(compass);
  }
  std::printf("\n\n");
  std::fflush(stdout);

  for (;;) {
    // One reading serves both the sign test and the value, so the two can
    // never come from different measurements.
    double d = compassGetAngle(compass) - reference;
    double rel = d < 0 ? d + 360 : d;
    angle.store(map_heading(rel), std::memory_order_relaxed);
    std::fflush(stdout);
    usleep(kPeriodUs);
  }
}
