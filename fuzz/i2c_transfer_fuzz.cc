// The I2C library and the compass driver against a board whose every reply
// byte comes from the input.
//
// The bus is opened once, on a pseudo-terminal behind a link that is then
// removed: the board is unplugged, so a reset after a bad reply fails at once
// instead of waiting for the board to settle. Each input then puts the bus on
// a fresh scripted line, as a reset that found the board again would.
//
// Input: the device's address, one byte n, then n calls of two bytes each
// (which call, its length), then the board's replies.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/scripted_line.h"
#include "heading/compass.h"
#include "i2c/i2c.h"

namespace {

I2cBusHandle* bus = nullptr;

I2cBusHandle* open_unplugged_bus() {
  int board = posix_openpt(O_RDWR | O_NOCTTY);
  if (board < 0 || grantpt(board) != 0 || unlockpt(board) != 0) return nullptr;
  char dir[] = "/tmp/i2c_fuzz.XXXXXX";
  if (mkdtemp(dir) == nullptr) return nullptr;
  std::string link = std::string(dir) + "/ttyUSB-KEBO0";
  if (symlink(ptsname(board), link.c_str()) != 0) return nullptr;
  I2cBusHandle* opened = i2cBusOpen(link.c_str());
  unlink(link.c_str());
  rmdir(dir);
  if (opened != nullptr) {
    close(opened->fd);
    opened->fd = -1;
  }
  close(board);
  return opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (bus == nullptr && (bus = open_unplugged_bus()) == nullptr) std::abort();
  if (size < 2) return 0;
  char address = static_cast<char>(data[0]);
  size_t calls = data[1] % 16;
  if (size < 2 + 2 * calls) return 0;
  const uint8_t* plan = data + 2;
  fuzz::ScriptedLine line(plan + 2 * calls, size - 2 - 2 * calls);
  bus->fd = line.release();

  // The probe of the open is the board's first reply.
  I2cDeviceHandle* device = nullptr;
  CompassHandle* compass = nullptr;
  if (address & 0x40)
    compass = compassOpen(bus, static_cast<uint8_t>(address & 0x3F));
  else
    device = i2cDeviceOpen(bus, address);
  if (compass != nullptr) device = compass->device;

  uint8_t buffer[256];
  for (size_t i = 0; i < calls; ++i) {
    uint8_t length = plan[2 * i + 1];
    int result = 0;
    switch (plan[2 * i] % 6) {
      case 0:
        result = i2cRead(device, buffer, length);
        if (result >= 0 && result != length) __builtin_trap();
        break;
      case 1:
        for (int k = 0; k < length; ++k) buffer[k] = static_cast<uint8_t>(k);
        result = i2cWrite(device, buffer, length);
        break;
      case 2:
        result = i2cBusHasDevice(bus, static_cast<char>(length));
        if (result != 0 && result != 1) __builtin_trap();
        break;
      case 3: {
        double heading = compassGetAngle(compass);
        if (!std::isnan(heading) && (heading < 0 || heading >= 360)) __builtin_trap();
        break;
      }
      case 4:
        compassStartCalibration(compass);
        break;
      case 5:
        compassStopCalibration(compass);
        break;
    }
  }

  if (compass != nullptr)
    compassClose(compass);
  else
    i2cDeviceClose(device);
  // A reset has already closed the line (and found no board); else it is
  // still the bus's to close.
  if (bus->fd >= 0) close(bus->fd);
  bus->fd = -1;
  return 0;
}
