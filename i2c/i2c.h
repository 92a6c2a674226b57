// The USB-serial I2C master board: buses (one per board's device file) and
// the I2C devices opened on them.
//
// Wire protocol, one exchange at a time per line (230400 baud, raw):
//   probe:  host  addr<<1, 0          board  status
//   read:   host  addr<<1|1, n        board  status [, n data bytes if status 0]
//   write:  host  addr<<1, n          board  status
//           host  n data bytes        board  count of bytes the device took
// Status 0 goes ahead, 1 no acknowledge, 2 serial-line error on the board,
// anything else an unclassified board error.
#pragma once

#include <pthread.h>

#include <cstdint>

struct I2cDeviceHandle;

struct I2cBusHandle {
  int fd;                    // -1 while not open
  char* path;                // 257-byte buffer: up to 256 characters
  pthread_mutex_t lock;      // one exchange at a time; guards the device list
  I2cDeviceHandle* devices;  // sentinel of the circular list of open devices
  I2cBusHandle* next;        // next bus in the registry
};

struct I2cDeviceHandle {
  I2cBusHandle* bus;  // null once the bus has been closed under it
  uint8_t address;    // 7-bit address
  I2cDeviceHandle* next;
  pthread_mutex_t lock;
};

// The registry of open buses: a circular list whose sentinel's lock guards
// every walk, insertion and removal.
extern I2cBusHandle bussesHeader;
extern I2cBusHandle* busses;

// Longest device path a bus keeps.
constexpr int kI2cBusPathMax = 256;

I2cBusHandle* i2cBusOpen(const char* path);
void i2cBusClose(I2cBusHandle* bus);
// Re-opens the line, sends a break and waits 100 ms: 0, -1 null bus, -2 when
// the re-open or the break fails (the bus then has fd -1 or a dead line).
int i2cBusReset(I2cBusHandle* bus);
// 1 when a device acknowledges at `address`; every failure reads as 0.
int i2cBusHasDevice(I2cBusHandle* bus, char address);

I2cDeviceHandle* i2cDeviceOpen(I2cBusHandle* bus, char address);
void i2cDeviceClose(I2cDeviceHandle* device);
// Bytes read (always `length`) or bytes the device accepted; -1 null device,
// -2 closed bus or a failure on the line or the board (the bus is reset then),
// -3 the device does not acknowledge.
int i2cRead(I2cDeviceHandle* device, void* buffer, uint8_t length);
int i2cWrite(I2cDeviceHandle* device, const void* data, uint8_t length);
