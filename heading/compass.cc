/*
 * Drives the compass through one open I2C device and turns its 2-byte answer into degrees. A
 * heading takes two transfers, a measure command and then a read; the result is kept in the handle
 * with its time, so calls close together share one measurement. The handle's lock guards that
 * cached pair and is held around each transfer. Calibration commands go through one shared sender
 * and leave the cached heading alone.
 */
#include "heading/compass.h"

#include "i2c/error_report.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Source lines printed with each failure, fixed per failure.
enum Line : int {
  kMeasureCommand = 63,
  kOpenAlloc = 88,
  kOpenDevice = 95,
  kReadHeading = 162,
  kStartNull = 195,
  kStartCommand = 204,
  kStopNull = 225,
  kStopCommand = 234,
};

constexpr uint8_t kMeasure = 0x41;
constexpr uint8_t kCalibrate = 0x43;
constexpr uint8_t kEndCalibration = 0x45;
// Lies above kMaxTenths, so the single range test in compassGetAngle turns it into NaN along with
// other out-of-range readings.
constexpr uint16_t kNoReading = 0x8000;
constexpr uint16_t kMaxTenths = 3599;
constexpr double kReuseSeconds = 0.005;

#define report(func, line, ...) i2c_report_error("compass.cc", func, line, __VA_ARGS__)

// Takes the lock itself, so the caller must not hold it. A failed write is only reported; the
// caller learns of trouble from the read that follows.
void compassStartMeasurement(CompassHandle* compass) {
  pthread_mutex_lock(&compass->lock);
  if (i2cWrite(compass->device, &kMeasure, 1) <= 0)
    report("compassStartMeasurement", kMeasureCommand, "i2cWrite: failure\n");
  pthread_mutex_unlock(&compass->lock);
}

int send_command(CompassHandle* compass, uint8_t command, const char* fn, int null_line,
                 int fail_line) {
  if (compass == nullptr) {
    report(fn, null_line, "Compass is NULL\n");
    return -1;
  }
  pthread_mutex_lock(&compass->lock);
  int result = 0;
  // Zero counts as failure too: i2cWrite then got through, but the board counted no byte as taken.
  if (i2cWrite(compass->device, &command, 1) <= 0) {
    report(fn, fail_line, "i2cWrite: failure\n");
    result = -1;
  }
  pthread_mutex_unlock(&compass->lock);
  return result;
}

}  // namespace

CompassHandle* compassOpen(I2cBusHandle* bus, uint8_t address) {
  CompassHandle* compass = new (std::nothrow) CompassHandle;
  if (compass == nullptr) {
    errno = ENOMEM;
    report("compassOpen", kOpenAlloc, "malloc: %s\n", std::strerror(errno));
    return nullptr;
  }
  compass->device = i2cDeviceOpen(bus, static_cast<char>(address));
  if (compass->device == nullptr) {
    // Kept aside because the delete may change errno, which the caller is to see as i2cDeviceOpen
    // left it.
    int cause = errno;
    report("compassOpen", kOpenDevice, "i2cDeviceOpen: failure\n");
    delete compass;
    errno = cause;
    return nullptr;
  }
  // With the time at zero the first compassGetAngle finds the reading far too old and measures.
  compass->rawHeading = kNoReading;
  compass->measuredAt.tv_sec = 0;
  compass->measuredAt.tv_usec = 0;
  pthread_mutex_init(&compass->lock, nullptr);
  return compass;
}

void compassClose(CompassHandle* compass) {
  if (compass == nullptr) return;
  pthread_mutex_lock(&compass->lock);
  i2cDeviceClose(compass->device);
  pthread_mutex_unlock(&compass->lock);
  pthread_mutex_destroy(&compass->lock);
  delete compass;
}

double compassGetAngle(CompassHandle* compass) {
  if (compass == nullptr) return NAN;
  pthread_mutex_lock(&compass->lock);
  timeval now;
  gettimeofday(&now, nullptr);
  long sec = now.tv_sec - compass->measuredAt.tv_sec;
  long usec = now.tv_usec - compass->measuredAt.tv_usec;
  // Borrows a second: from 9 s 999000 us to 10 s 2000 us gives 1 s and -997000 us, which becomes 0
  // s and 3000 us, so the cached heading is reused.
  if (usec < 0) {
    sec -= 1;
    usec += 1000000;
  }
  double elapsed = static_cast<double>(sec) + static_cast<double>(usec) * 1e-6;
  // A clock set back makes the last reading look younger than it is: measure
  // then too, rather than serve an old heading until the clock catches up.
  if (elapsed >= kReuseSeconds || elapsed < 0) {
    // The mutex is not recursive, and compassStartMeasurement locks it again.
    pthread_mutex_unlock(&compass->lock);
    compassStartMeasurement(compass);
    pthread_mutex_lock(&compass->lock);
    uint8_t reading[2];
    if (i2cRead(compass->device, reading, 2) < 2) {
      report("compassGetAngle", kReadHeading, "i2cRead: failure\n");
      compass->rawHeading = kNoReading;
      pthread_mutex_unlock(&compass->lock);
      return NAN;
    }
    // High byte first: 0x0E, 0x0F gives 3599, returned as 359.9.
    compass->rawHeading = static_cast<uint16_t>(reading[0] << 8 | reading[1]);
    gettimeofday(&compass->measuredAt, nullptr);
  }
  double result = compass->rawHeading > kMaxTenths ? NAN : compass->rawHeading / 10.0;
  pthread_mutex_unlock(&compass->lock);
  return result;
}

int compassStartCalibration(CompassHandle* compass) {
  return send_command(compass, kCalibrate, "compassStartCalibration", kStartNull, kStartCommand);
}

int compassStopCalibration(CompassHandle* compass) {
  return send_command(compass, kEndCalibration, "compassStopCalibration", kStopNull, kStopCommand);
}
