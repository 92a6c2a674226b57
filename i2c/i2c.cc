/*
 * Talks to I2C devices through a serial-line board: a 2-byte header of address and length goes
 * out, a status byte comes back, then data follows. Open buses sit in a circular registry, and
 * each bus keeps a circular list of its open devices, both starting at a header node that stands
 * for no real bus or device. A bus is opened first, devices on it next, and i2cRead and i2cWrite
 * then work through the device. Transfers hold the device lock and the bus lock, so exchanges on
 * one line do not mix. A line error leads to a reset, which reopens the line and sends a break.
 */
#include "i2c/i2c.h"
#include "i2c/error_report.h"

#include <fcntl.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

// Header node of the registry: it points to itself while no bus is open, and its lock is the
// registry lock. Its path is null, so searches must start at the node after it.
I2cBusHandle bussesHeader = {0, nullptr, PTHREAD_MUTEX_INITIALIZER, nullptr, &bussesHeader};
I2cBusHandle* busses = &bussesHeader;

namespace {

// Source lines printed with each failure; they identify the failure to
// whoever reads the log, so they stay fixed whatever happens to this file.
enum Line : int {
  kConfigTcsetattr = 83,
  kOpenDuplicate = 105,
  kOpenAllocHandle = 120,
  kOpenPathTooLong = 128,
  kOpenAllocPath = 133,
  kOpenAllocSentinel = 143,
  kOpenOpen = 154,
  kOpenBreak = 167,
  kDevNullBus = 359,
  kDevAddressTooBig = 365,
  kDevDuplicate = 377,
  kDevAlloc = 390,
  kDevWriteFail = 404,
  kDevWriteShort = 409,
  kDevReadFail = 418,
  kDevTimeout = 422,
  kDevNack = 431,
  kDevRs232c = 435,
  kDevUnknown = 439,
  kWriteNullDevice = 514,
  kWriteBusClosed = 524,
  kWriteHeaderFail = 537,
  kWriteHeaderShort = 541,
  kWriteStatusFail = 548,
  kWriteStatusTimeout = 552,
  kWriteNack = 561,
  kWriteRs232c = 565,
  kWriteUnknown = 569,
  kWriteDataFail = 578,
  kWriteDataShort = 582,
  kWriteCountFail = 589,
  kWriteCountTimeout = 593,
  kWriteCountBelow = 602,
  kReadNullDevice = 631,
  kReadBusClosed = 641,
  kReadHeaderFail = 654,
  kReadHeaderShort = 658,
  kReadStatusFail = 665,
  kReadStatusTimeout = 669,
  kReadNack = 678,
  kReadRs232c = 682,
  kReadUnknown = 686,
  kReadDataFail = 696,
  kReadDataTimeout = 700,
};

constexpr useconds_t kSettleUs = 100000;  // quiet after a break

#define report(func, line, ...) i2c_report_error("i2c.cc", func, line, __VA_ARGS__)

// Raw 8N1 at 230400 baud; a read returns what is there or nothing after 0.1 s.
int apply_line_settings(int fd) {
  termios tio;
  std::memset(&tio, 0, sizeof tio);
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  // CLOCAL ignores the modem control lines, so open and read do not depend on a carrier; CREAD
  // switches the receiver on.
  tio.c_cflag = CS8 | CREAD | CLOCAL;
  tio.c_lflag = 0;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 1;
  cfsetispeed(&tio, B230400);
  cfsetospeed(&tio, B230400);
  // Drops bytes left from an earlier exchange, which would otherwise be taken for the next status
  // byte.
  tcflush(fd, TCIOFLUSH);
  return tcsetattr(fd, TCSANOW, &tio);
}

int i2cConfigTermios(int fd, const char* path) {
  if (apply_line_settings(fd) != 0) {
    report("i2cConfigTermios", kConfigTcsetattr, "tcsetattr: %s: %s\n", path,
           std::strerror(errno));
    return -1;
  }
  return 0;
}

// The bus reset with the bus lock already held.
int reset_locked(I2cBusHandle* bus) {
  // If the reopening fails, fd stays negative and the bus stays registered. The next transfer's
  // write then fails and asks for another reset, so a board that comes back is picked up again.
  close(bus->fd);
  bus->fd = open(bus->path, O_RDWR);
  if (bus->fd < 0) return -2;
  // A board plugged in again comes back on a fresh line in its default
  // (cooked) mode, where reads would wait for a line end that never comes;
  // setting the same raw mode again leaves a line that kept it unchanged.
  if (apply_line_settings(bus->fd) != 0) return -2;
  if (tcsendbreak(bus->fd, 0) != 0) return -2;
  usleep(kSettleUs);
  return 0;
}

// Buses being opened: their path is taken from the moment it was found free,
// so a second open of it is refused before it flushes, sets or breaks the
// line under the first. Guarded by the registry lock.
I2cBusHandle openingHeader = {0, nullptr, PTHREAD_MUTEX_INITIALIZER, nullptr, &openingHeader};

// The list is circular, so the walk ends on meeting the header again. The caller holds the
// registry lock.
bool path_in(I2cBusHandle* list, const char* path) {
  for (I2cBusHandle* b = list->next; b != list; b = b->next)
    if (std::strcmp(b->path, path) == 0) return true;
  return false;
}

// Looks at finished and half-opened buses alike; the caller must hold the registry lock across
// this test and whatever it decides from it.
bool path_is_open(const char* path) {
  return path_in(busses, path) || path_in(&openingHeader, path);
}

// The bus must be in this list, or the walk would not end. Starting at the header makes removal of
// the first entry no special case. The caller holds the registry lock.
void unlink_from(I2cBusHandle* list, I2cBusHandle* bus) {
  I2cBusHandle* prev = list;
  while (prev->next != bus) prev = prev->next;
  prev->next = bus->next;
}

// Copes with a bus whose path or device list was not yet allocated. Only the header node of the
// device list is freed; handles given out by i2cDeviceOpen belong to their openers.
void free_bus(I2cBusHandle* bus) {
  if (bus->devices != nullptr) {
    pthread_mutex_destroy(&bus->devices->lock);
    delete bus->devices;
  }
  delete[] bus->path;
  pthread_mutex_destroy(&bus->lock);
  delete bus;
}

// Undoes a half-built bus and leaves errno at `cause`.
I2cBusHandle* abandon(I2cBusHandle* bus, int cause) {
  // fd is -1 until the device has been opened, so a failure before that closes nothing.
  if (bus->fd >= 0) close(bus->fd);
  free_bus(bus);
  errno = cause;
  return nullptr;
}

// The same for a bus whose path is reserved: the path is given back.
I2cBusHandle* abandon_reserved(I2cBusHandle* bus, int cause) {
  pthread_mutex_lock(&busses->lock);
  unlink_from(&openingHeader, bus);
  pthread_mutex_unlock(&busses->lock);
  return abandon(bus, cause);
}

}  // namespace

// Builds the whole handle first, then reserves the path, then touches the line, and enters the bus
// in the registry last. On failure it returns null with errno set, and what was built so far is
// undone. The path must not be null.
I2cBusHandle* i2cBusOpen(const char* path) {
  // The buffer holds 256 characters; a longer path could only be cut short.
  if (std::strlen(path) > kI2cBusPathMax) {
    report("i2cBusOpen", kOpenPathTooLong, "%.32s...: path longer than %d characters\n", path,
           kI2cBusPathMax);
    errno = ENAMETOOLONG;
    return nullptr;
  }
  // An early refusal that spares the allocations; the lock is let go afterwards, so the same test
  // further down is the one that decides.
  pthread_mutex_lock(&busses->lock);
  bool duplicate = path_is_open(path);
  pthread_mutex_unlock(&busses->lock);
  if (duplicate) {
    report("i2cBusOpen", kOpenDuplicate, "%s: I2C bus has been already opend\n", path);
    errno = EIO;
    return nullptr;
  }

  I2cBusHandle* bus = new (std::nothrow) I2cBusHandle;
  if (bus == nullptr) {
    errno = ENOMEM;
    report("i2cBusOpen", kOpenAllocHandle, "malloc: %s\n", std::strerror(errno));
    return nullptr;
  }
  // These values let abandon run after a failure at any later step.
  bus->fd = -1;
  bus->path = nullptr;
  bus->devices = nullptr;
  bus->next = nullptr;
  pthread_mutex_init(&bus->lock, nullptr);

  bus->path = new (std::nothrow) char[kI2cBusPathMax + 1];
  if (bus->path == nullptr) {
    errno = ENOMEM;
    report("i2cBusOpen", kOpenAllocPath, "malloc: %s\n", std::strerror(errno));
    return abandon(bus, ENOMEM);
  }
  std::snprintf(bus->path, kI2cBusPathMax + 1, "%s", path);

  bus->devices = new (std::nothrow) I2cDeviceHandle;
  if (bus->devices == nullptr) {
    errno = ENOMEM;
    report("i2cBusOpen", kOpenAllocSentinel, "malloc: %s\n", std::strerror(errno));
    return abandon(bus, ENOMEM);
  }
  // The header node points to itself, which is the empty list. Searches start behind it, so its
  // address 0 is not mistaken for an open device.
  bus->devices->bus = nullptr;
  bus->devices->address = 0;
  bus->devices->next = bus->devices;
  pthread_mutex_init(&bus->devices->lock, nullptr);

  // Another thread may have taken the path since the test above: the path is
  // reserved before the device is touched, and one bus is kept per path.
  pthread_mutex_lock(&busses->lock);
  // Test and insertion happen under one hold of the lock, so of two threads opening the same path
  // only one gets it.
  duplicate = path_is_open(path);
  if (!duplicate) {
    bus->next = openingHeader.next;
    openingHeader.next = bus;
  }
  pthread_mutex_unlock(&busses->lock);
  if (duplicate) {
    report("i2cBusOpen", kOpenDuplicate, "%s: I2C bus has been already opend\n", path);
    // This bus was not put in the opening list, so there is no reservation to give back.
    return abandon(bus, EIO);
  }

  bus->fd = open(path, O_RDWR);
  if (bus->fd < 0) {
    int cause = errno;
    report("i2cBusOpen", kOpenOpen, "open: %s: %s\n", path, std::strerror(cause));
    return abandon_reserved(bus, cause);
  }
  // errno is still that of tcsetattr, as the report restores it. It is passed on by value before
  // the close inside abandon can change it.
  if (i2cConfigTermios(bus->fd, path) != 0) return abandon_reserved(bus, errno);
  if (tcsendbreak(bus->fd, 0) != 0) {
    int cause = errno;
    report("i2cBusOpen", kOpenBreak, "tcsendbreak: %s: %s\n", path, std::strerror(cause));
    return abandon_reserved(bus, cause);
  }
  usleep(kSettleUs);

  // The bus moves from one list to the other under a single hold of the lock, so path_is_open
  // finds its path at every moment.
  pthread_mutex_lock(&busses->lock);
  unlink_from(&openingHeader, bus);
  bus->next = busses->next;
  busses->next = bus;
  pthread_mutex_unlock(&busses->lock);
  return bus;
}

// Detaches the devices still open on the bus, takes the bus out of the registry, then closes the
// line and frees the handle. Device handles are not freed: with their bus null, i2cRead and
// i2cWrite return -2, and i2cDeviceClose has only the handle itself left to release. The bus
// handle must not be used afterwards.
void i2cBusClose(I2cBusHandle* bus) {
  if (bus == nullptr) return;
  pthread_mutex_lock(&bus->lock);
  for (I2cDeviceHandle* d = bus->devices->next; d != bus->devices;) {
    pthread_mutex_lock(&d->lock);
    // Once d is released its owner may free it at once (an orphan's close
    // only frees), so its successor is taken first.
    I2cDeviceHandle* next = d->next;
    d->bus = nullptr;
    pthread_mutex_unlock(&d->lock);
    d = next;
  }

  pthread_mutex_lock(&busses->lock);
  unlink_from(busses, bus);
  pthread_mutex_unlock(&busses->lock);

  // A failed reset may have left the bus without an open line.
  if (bus->fd >= 0) {
    tcflush(bus->fd, TCIOFLUSH);
    tcsendbreak(bus->fd, 0);
    close(bus->fd);
  }
  pthread_mutex_unlock(&bus->lock);
  free_bus(bus);
}

// Returns 0, -1 for a null bus, or -2 when the line could not be reopened, set up or sent a break.
// It takes the bus lock, so a caller already holding it uses reset_locked instead.
int i2cBusReset(I2cBusHandle* bus) {
  if (bus == nullptr) return -1;
  pthread_mutex_lock(&bus->lock);
  int result = reset_locked(bus);
  pthread_mutex_unlock(&bus->lock);
  return result;
}

// Probes an address with a zero-length write header: status 0 means a device answered, 1 that none
// did. Anything else resets the line. The result is 0 for a failed exchange as well as for an
// absent device. Addresses have 7 bits, so a set top bit is refused.
int i2cBusHasDevice(I2cBusHandle* bus, char address) {
  if (bus == nullptr || (address & 0x80) != 0) return 0;
  pthread_mutex_lock(&bus->lock);
  // The address fills the upper seven bits and the lowest is 0 for a write: 0x21 becomes 0x42.
  const uint8_t header[2] = {static_cast<uint8_t>(address << 1), 0};
  int result = 0;
  bool reset = false;
  uint8_t status = 0;
  if (write(bus->fd, header, 2) != 2 || read(bus->fd, &status, 1) != 1)
    reset = true;
  else if (status == 0)
    result = 1;
  else if (status != 1)
    reset = true;
  // The bus lock is still held here, so i2cBusReset would block on it.
  if (reset) reset_locked(bus);
  pthread_mutex_unlock(&bus->lock);
  return result;
}

// Hands out a handle only if the address is not yet open on this bus and a device answers the
// probe. The bus lock is held from the search to the insertion, so two threads cannot both open
// one address. Failures return null with errno set.
I2cDeviceHandle* i2cDeviceOpen(I2cBusHandle* bus, char address) {
  const char* fn = "i2cDeviceOpen";
  if (bus == nullptr) {
    report(fn, kDevNullBus, "I2C bus is NULL\n");
    errno = EINVAL;
    return nullptr;
  }
  if ((address & 0x80) != 0) {
    report(fn, kDevAddressTooBig, "I2C device address is too big\n");
    errno = EINVAL;
    return nullptr;
  }
  const uint8_t addr = static_cast<uint8_t>(address);
  pthread_mutex_lock(&bus->lock);
  for (I2cDeviceHandle* d = bus->devices->next; d != bus->devices; d = d->next) {
    if (d->address == addr) {
      report(fn, kDevDuplicate, "%s - 0x%02X: I2C device has been already opend\n", bus->path,
             addr);
      pthread_mutex_unlock(&bus->lock);
      // Set after the report and the unlock, so that neither decides what the caller sees.
      errno = EIO;
      return nullptr;
    }
  }
  I2cDeviceHandle* device = new (std::nothrow) I2cDeviceHandle;
  if (device == nullptr) {
    errno = ENOMEM;
    report(fn, kDevAlloc, "malloc: %s\n", std::strerror(errno));
    pthread_mutex_unlock(&bus->lock);
    errno = ENOMEM;
    return nullptr;
  }
  device->address = addr;
  device->bus = bus;
  device->next = nullptr;
  pthread_mutex_init(&device->lock, nullptr);

  const uint8_t header[2] = {static_cast<uint8_t>(addr << 1), 0};
  uint8_t status = 0;
  // Stands for the failures that bring no errno of their own: a short write, a time-out or a bad
  // status. A failing write or read replaces it.
  int cause = EIO;
  ssize_t n = write(bus->fd, header, 2);
  if (n < 0) {
    cause = errno;
    report(fn, kDevWriteFail, "write: %s: %s\n", bus->path, std::strerror(cause));
  } else if (n != 2) {
    report(fn, kDevWriteShort, "I2C bus error\n");
  } else if ((n = read(bus->fd, &status, 1)) < 0) {
    cause = errno;
    report(fn, kDevReadFail, "read: %s: %s\n", bus->path, std::strerror(cause));
  } else if (n == 0) {
    report(fn, kDevTimeout, "I2C bus give no response (time-out)\n");
  } else if (status == 0) {
    // Only a device that answered enters the list, so the failure path below can free the handle
    // without unlinking it.
    device->next = bus->devices->next;
    bus->devices->next = device;
    pthread_mutex_unlock(&bus->lock);
    return device;
  } else if (status == 1) {
    report(fn, kDevNack, "I2C device give no response\n");
  } else if (status == 2) {
    report(fn, kDevRs232c, "RS232C error\n");
  } else {
    report(fn, kDevUnknown, "I2C bus unknown error\n");
  }
  pthread_mutex_unlock(&bus->lock);
  pthread_mutex_destroy(&device->lock);
  delete device;
  errno = cause;
  return nullptr;
}

// Removes the device from its bus, if that is still open, and frees the handle. The handle must
// not be in use by another thread, and it is gone afterwards.
void i2cDeviceClose(I2cDeviceHandle* device) {
  if (device == nullptr) return;
  for (;;) {
    pthread_mutex_lock(&device->lock);
    I2cBusHandle* bus = device->bus;
    // Only tries the bus lock, because waiting for it with the device lock held could block both
    // threads for good.
    if (bus != nullptr && pthread_mutex_trylock(&bus->lock) == EBUSY) {
      // i2cBusClose may hold the bus lock while it waits for ours.
      pthread_mutex_unlock(&device->lock);
      // Lets the holder of the bus lock run. The next round reads the bus pointer afresh, as
      // i2cBusClose may have cleared it meanwhile.
      sched_yield();
      continue;
    }
    if (bus != nullptr) {
      // The list is a ring, so going forward from the device itself ends at its predecessor. With
      // a single device open, that is the header node, reached at once.
      I2cDeviceHandle* prev = device->next;
      while (prev->next != device) prev = prev->next;
      prev->next = device->next;
      pthread_mutex_unlock(&bus->lock);
    }
    pthread_mutex_unlock(&device->lock);
    pthread_mutex_destroy(&device->lock);
    delete device;
    return;
  }
}

namespace {

// Nack is a complete answer from the board, so the line can stay as it is. Reset means the
// exchange broke off or gave an unexpected status, and the line has to be started afresh.
enum class Outcome { Done, Reset, Nack };

// Writes the header and reads the status byte; Done means status 0.
struct HeaderLines {
  // The function name and line numbers to print, so that reads and writes share one exchange and
  // still report under their own entries.
  const char* fn;
  int write_fail, write_short, read_fail, timeout, nack, rs232c, unknown;
};

// The caller holds the bus lock and keeps it until the data has followed, since the board's bytes
// carry nothing here to tell one exchange from another. Failures are reported here; the caller
// only passes the outcome to finish.
Outcome header_exchange(int fd, uint8_t first, uint8_t length, const HeaderLines& l) {
  const uint8_t header[2] = {first, length};
  ssize_t n = write(fd, header, 2);
  if (n < 0) {
    report(l.fn, l.write_fail, "write: %s\n", std::strerror(errno));
    return Outcome::Reset;
  }
  if (n != 2) {
    report(l.fn, l.write_short, "I2C bus error\n");
    return Outcome::Reset;
  }
  uint8_t status = 0;
  n = read(fd, &status, 1);
  if (n < 0) {
    report(l.fn, l.read_fail, "read: %s\n", std::strerror(errno));
    return Outcome::Reset;
  }
  if (n == 0) {
    report(l.fn, l.timeout, "read: I2C bus give no response (time-out)\n");
    return Outcome::Reset;
  }
  switch (status) {
    case 0:
      return Outcome::Done;
    case 1:
      report(l.fn, l.nack, "I2C device give no response\n");
      return Outcome::Nack;
    case 2:
      report(l.fn, l.rs232c, "RS232C error\n");
      return Outcome::Reset;
    default:
      report(l.fn, l.unknown, "I2C bus unknown error\n");
      return Outcome::Reset;
  }
}

// The values must follow the field order of HeaderLines: all but the first are plain ints, so a
// swapped pair would compile and print the wrong line.
constexpr HeaderLines kReadLines = {"i2cRead",         kReadHeaderFail,   kReadHeaderShort,
                                    kReadStatusFail,   kReadStatusTimeout, kReadNack,
                                    kReadRs232c,       kReadUnknown};
constexpr HeaderLines kWriteLines = {"i2cWrite",        kWriteHeaderFail,    kWriteHeaderShort,
                                     kWriteStatusFail,  kWriteStatusTimeout, kWriteNack,
                                     kWriteRs232c,      kWriteUnknown};

// Both locks are released before a reset, as a reset takes the bus lock.
int finish(I2cDeviceHandle* device, I2cBusHandle* bus, Outcome outcome, int result) {
  pthread_mutex_unlock(&bus->lock);
  pthread_mutex_unlock(&device->lock);
  // The result passed in counts only for Done; here and for a reset it is ignored.
  if (outcome == Outcome::Nack) return -3;
  if (outcome == Outcome::Reset) {
    // Whether the reset worked is not passed on: the transfer has failed either way.
    i2cBusReset(bus);
    return -2;
  }
  return result;
}

}  // namespace

// Returns the length once all bytes have arrived, -1 for a null device, -2 for a closed bus or a
// line error, and -3 when the device did not answer. The buffer must hold length bytes, and a
// failure midway leaves it partly filled. A length of 0 returns 0 after the status alone.
int i2cRead(I2cDeviceHandle* device, void* buffer, uint8_t length) {
  if (device == nullptr) {
    report("i2cRead", kReadNullDevice, "I2C device is NULL\n");
    return -1;
  }
  pthread_mutex_lock(&device->lock);
  I2cBusHandle* bus = device->bus;
  if (bus == nullptr) {
    pthread_mutex_unlock(&device->lock);
    report("i2cRead", kReadBusClosed, "I2C bus has been already closed\n");
    return -2;
  }
  pthread_mutex_lock(&bus->lock);
  // The lowest bit set marks a read: address 0x21 goes out as 0x43.
  Outcome outcome =
      header_exchange(bus->fd, static_cast<uint8_t>(device->address << 1 | 1), length, kReadLines);
  if (outcome != Outcome::Done) return finish(device, bus, outcome, 0);

  uint8_t* out = static_cast<uint8_t*>(buffer);
  int got = 0;
  // The line hands over whatever has arrived, so a 2-byte answer may take two reads: the first
  // gives 1 byte, the second asks for the 1 left. The time-out starts anew with each read.
  while (got < length) {
    ssize_t n = read(bus->fd, out + got, static_cast<size_t>(length - got));
    if (n < 0) {
      report("i2cRead", kReadDataFail, "read: %s\n", std::strerror(errno));
      return finish(device, bus, Outcome::Reset, 0);
    }
    if (n == 0) {
      report("i2cRead", kReadDataTimeout, "read: I2C bus give no response (time-out) at %d/%d\n",
             got, length);
      return finish(device, bus, Outcome::Reset, 0);
    }
    got += static_cast<int>(n);
  }
  return finish(device, bus, Outcome::Done, length);
}

// Sends the header, then the data, then waits for the board's count of bytes taken, which is the
// return value. That count may be below the length, even 0, so a caller needing the whole transfer
// must compare it. Errors are -1, -2 and -3, as in i2cRead.
int i2cWrite(I2cDeviceHandle* device, const void* data, uint8_t length) {
  if (device == nullptr) {
    report("i2cWrite", kWriteNullDevice, "I2C device is NULL\n");
    return -1;
  }
  pthread_mutex_lock(&device->lock);
  I2cBusHandle* bus = device->bus;
  if (bus == nullptr) {
    pthread_mutex_unlock(&device->lock);
    report("i2cWrite", kWriteBusClosed, "I2C bus has been already closed\n");
    return -2;
  }
  pthread_mutex_lock(&bus->lock);
  Outcome outcome =
      header_exchange(bus->fd, static_cast<uint8_t>(device->address << 1), length, kWriteLines);
  if (outcome != Outcome::Done) return finish(device, bus, outcome, 0);
  // A zero-length write header is the board's probe: the status is all it
  // answers, so there is no data to send and no count to wait for.
  if (length == 0) return finish(device, bus, Outcome::Done, 0);

  ssize_t n = write(bus->fd, data, length);
  if (n < 0) {
    report("i2cWrite", kWriteDataFail, "write: %s\n", std::strerror(errno));
    return finish(device, bus, Outcome::Reset, 0);
  }
  // The header has already announced the full length, so a part-sent transfer cannot simply be
  // dropped; the line is reset.
  if (n != length) {
    report("i2cWrite", kWriteDataShort, "I2C bus error\n");
    return finish(device, bus, Outcome::Reset, 0);
  }
  uint8_t count = 0;
  n = read(bus->fd, &count, 1);
  if (n < 0) {
    report("i2cWrite", kWriteCountFail, "read: %s\n", std::strerror(errno));
    return finish(device, bus, Outcome::Reset, 0);
  }
  if (n == 0) {
    report("i2cWrite", kWriteCountTimeout, "read: I2C bus give no response (time-out)\n");
    return finish(device, bus, Outcome::Reset, 0);
  }
  // A low count is reported but still a finished exchange: nothing is left on the line, so no
  // reset follows.
  if (count < length)
    report("i2cWrite", kWriteCountBelow, "I2C device recieved only %d Byte of %d Byte\n", count,
           length);
  return finish(device, bus, Outcome::Done, count);
}
