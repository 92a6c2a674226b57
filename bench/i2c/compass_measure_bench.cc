// One compass measurement through the library (the 'A' command write and the
// 2-byte read, locks and time stamps included) against the bare exchange of
// the same bytes on the same kind of line. The library's own cost is the
// difference; it should stay under a tenth of the bare exchange.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "heading/compass.h"
#include "i2c/i2c.h"
#include "sim/devices/compass_device.h"
#include "sim/devices/i2c_board.h"

namespace {

constexpr uint8_t kAddress = 0x21;

void BM_CompassGetAngle(benchmark::State& state) {
  sim::I2cBoard board;
  board.plug(kAddress, std::make_shared<sim::CompassDevice>());
  I2cBusHandle* bus = i2cBusOpen(board.terminal_path().c_str());
  CompassHandle* compass = compassOpen(bus, kAddress);
  if (compass == nullptr) {
    state.SkipWithError("no compass");
    return;
  }
  for (auto _ : state) {
    compass->measuredAt.tv_sec = 0;  // every call measures
    benchmark::DoNotOptimize(compassGetAngle(compass));
  }
  compassClose(compass);
  i2cBusClose(bus);
}
BENCHMARK(BM_CompassGetAngle)->UseRealTime();

bool read_all(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

int open_raw(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR);
  termios tio{};
  tio.c_cflag = CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 1;
  cfsetispeed(&tio, B230400);
  cfsetospeed(&tio, B230400);
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

// The bytes of one measurement, written and read as the library does.
bool bare_measurement(int fd) {
  const uint8_t write_header[2] = {kAddress << 1, 1};
  const uint8_t command = 0x41;
  const uint8_t read_header[2] = {kAddress << 1 | 1, 2};
  uint8_t status, count, heading[2];
  bool ok = write(fd, write_header, 2) == 2 && read_all(fd, &status, 1) &&
            write(fd, &command, 1) == 1 && read_all(fd, &count, 1) &&
            write(fd, read_header, 2) == 2 && read_all(fd, &status, 1) && read_all(fd, heading, 2);
  benchmark::DoNotOptimize(heading);
  return ok;
}

void BM_BareExchange(benchmark::State& state) {
  sim::I2cBoard board;
  board.plug(kAddress, std::make_shared<sim::CompassDevice>());
  int fd = open_raw(board.terminal_path());
  for (auto _ : state) {
    if (!bare_measurement(fd)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  close(fd);
}
BENCHMARK(BM_BareExchange)->UseRealTime();

// Both in turn on two boards, so a busy machine weighs on both alike; the
// counters give each one's median time and the library's extra share over
// the bare exchange (to stay under 10).
void BM_LibraryOverBare(benchmark::State& state) {
  sim::I2cBoard lib_board, bare_board;
  lib_board.plug(kAddress, std::make_shared<sim::CompassDevice>());
  bare_board.plug(kAddress, std::make_shared<sim::CompassDevice>());
  I2cBusHandle* bus = i2cBusOpen(lib_board.terminal_path().c_str());
  CompassHandle* compass = compassOpen(bus, kAddress);
  int fd = open_raw(bare_board.terminal_path());
  using Clock = std::chrono::steady_clock;
  std::vector<double> lib, bare;  // microseconds per measurement
  lib.reserve(static_cast<size_t>(state.max_iterations));
  bare.reserve(static_cast<size_t>(state.max_iterations));
  auto measure_lib = [&] {
    auto t0 = Clock::now();
    compass->measuredAt.tv_sec = 0;
    benchmark::DoNotOptimize(compassGetAngle(compass));
    lib.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  };
  auto measure_bare = [&] {
    auto t0 = Clock::now();
    bare_measurement(fd);
    bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  };
  // The first of the two in a round is the slower (its board's thread has
  // slept longer), so they take turns at going first.
  bool lib_first = true;
  for (auto _ : state) {
    if (lib_first) {
      measure_lib();
      measure_bare();
    } else {
      measure_bare();
      measure_lib();
    }
    lib_first = !lib_first;
  }
  // Medians: a loaded machine's stray wake-up delays fall away.
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  double lib_us = median(lib), bare_us = median(bare);
  state.counters["library_us"] = lib_us;
  state.counters["bare_us"] = bare_us;
  state.counters["extra_pct"] = 100.0 * (lib_us - bare_us) / bare_us;
  close(fd);
  compassClose(compass);
  i2cBusClose(bus);
}
BENCHMARK(BM_LibraryOverBare)->UseRealTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
