// The electronic compass on the I2C board's bus: one-byte commands 'A' (take
// a heading), 'C' (enter calibration), 'E' (leave calibration), and a 2-byte
// reading, high byte first, in tenths of a degree (0-3599).
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <cstdint>

#include "i2c/i2c.h"

struct CompassHandle {
  I2cDeviceHandle* device;
  uint16_t rawHeading;  // tenths of a degree; 0x8000: no valid reading
  timeval measuredAt;   // when rawHeading was read; seconds 0 after open
  pthread_mutex_t lock;
};

CompassHandle* compassOpen(I2cBusHandle* bus, uint8_t address);
void compassClose(CompassHandle* compass);
// Heading in degrees (0.0 to 359.9) at most 5 ms old, or NaN.
double compassGetAngle(CompassHandle* compass);
int compassStartCalibration(CompassHandle* compass);
int compassStopCalibration(CompassHandle* compass);
