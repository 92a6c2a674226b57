// Emulated USB-serial I2C master board with a bus of pluggable I2C devices.
//
// The board answers the host's exchanges on the line (see i2c/i2c.h):
//   probe  addr<<1, 0        -> status
//   read   addr<<1|1, n      -> status [, n data bytes]
//   write  addr<<1, n        -> status, then n data bytes -> count byte
// An address with no device answers status 1. Faults on demand: any status,
// silence at the status, data that stops part-way, no count byte, a count
// byte below the length, a whole board gone silent.
//
// The board talks raw 8N1 at 230400 baud. Its port starts as a fresh serial
// line does (line mode, other speed); a header sent on a line not set up that
// way is recorded but never answered.
//
// What the board can see of the host: every byte, and every open and close
// of the line (inotify), so a bus reset shows as a re-open followed by a
// quiet time before the next header. A break cannot be seen: on a
// pseudo-terminal tcsendbreak succeeds without any effect on the other side.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/devices/pty_device.h"

namespace sim {

// A device on the emulated bus; called on the board's serving thread.
class I2cBusDevice {
 public:
  virtual ~I2cBusDevice() = default;
  // The data of a write transfer; returns how many bytes the device took.
  virtual size_t on_write(const std::vector<uint8_t>& data) = 0;
  // The data of a read transfer of `length` bytes.
  virtual std::vector<uint8_t> on_read(size_t length) = 0;
  // Whether the device acknowledges its address for a read or a write.
  virtual bool acknowledges(bool read) {
    (void)read;
    return true;
  }
};

// The compass: 'A' (0x41) latches the heading for the next 2-byte read (high
// byte first, tenths of a degree), 'C' (0x43) enters calibration, 'E' (0x45)
// leaves it. Any other command byte is not taken (the write stops there), and
// a read that no 'A' came before is not acknowledged. The heading can be set
// from any thread (a test or the world).
class CompassDevice : public I2cBusDevice {
 public:
  // Tenths of a degree; values above 3599 are sent as they are (no heading).
  void set_heading_tenths(int tenths);
  // Degrees, brought into [0, 360) and rounded to a tenth.
  void set_heading_degrees(double degrees);
  int heading_tenths() const;

  bool calibrating() const;
  int calibrations_started() const;
  int calibrations_ended() const;
  int measurements() const;
  // Each measurement's reading (tenths, as it is then sent) and its time
  // (now_us()), in order.
  struct Reading {
    int64_t t_us;
    int tenths;
  };
  std::vector<Reading> readings() const;
  // Every command byte received, in order.
  std::vector<uint8_t> commands() const;

  size_t on_write(const std::vector<uint8_t>& data) override;
  std::vector<uint8_t> on_read(size_t length) override;
  bool acknowledges(bool read) override;

 private:
  std::atomic<int> heading_{0};
  mutable std::mutex mu_;
  uint16_t latched_ = 0;
  bool measured_ = false;  // an 'A' since the last read
  bool calibrating_ = false;
  int started_ = 0;
  int ended_ = 0;
  int measurements_ = 0;
  std::vector<Reading> readings_;
  std::vector<uint8_t> commands_;
};

// A plain device of 256 byte registers: a write's first byte sets the
// register pointer and the following bytes are stored from there on; a read
// returns registers from the pointer on. The pointer wraps at 256.
class RegisterDevice : public I2cBusDevice {
 public:
  void set_register(uint8_t reg, uint8_t value);
  uint8_t get_register(uint8_t reg) const;
  uint8_t pointer() const;
  // Take at most `n` bytes of each write (-1: all), for partial writes.
  void set_accept_limit(int n);
  std::vector<std::vector<uint8_t>> writes() const;

  size_t on_write(const std::vector<uint8_t>& data) override;
  std::vector<uint8_t> on_read(size_t length) override;

 private:
  mutable std::mutex mu_;
  uint8_t regs_[256] = {};
  uint8_t pointer_ = 0;
  int accept_limit_ = -1;
  std::vector<std::vector<uint8_t>> writes_;
};

class I2cBoard : public PtyDevice {
 public:
  // Something going wrong in the next exchanges that match it.
  struct Fault {
    enum class Kind {
      Status,     // the header is answered by `value` and nothing else
      Silence,    // the header is not answered at all
      DataStops,  // a read sends status 0 and only `value` data bytes
      NoCount,    // a write takes the data and sends no count byte
      Count,      // a write is answered by the count byte `value`
    };
    Kind kind = Kind::Silence;
    int value = 0;
    int address = -1;  // only exchanges with this address (-1: any)
    int times = 1;     // matching exchanges it spoils (-1: until cleared)
    int skip = 0;      // matching exchanges let through before it strikes

    static Fault status(int s) { return {Kind::Status, s}; }
    static Fault silence() { return {Kind::Silence, 0}; }
    static Fault data_stops_after(int n) { return {Kind::DataStops, n}; }
    static Fault no_count() { return {Kind::NoCount, 0}; }
    static Fault count(int c) { return {Kind::Count, c}; }
    Fault at(int addr) const {
      Fault f = *this;
      f.address = addr;
      return f;
    }
    Fault repeat(int n) const {
      Fault f = *this;
      f.times = n;
      return f;
    }
    Fault after(int n) const {
      Fault f = *this;
      f.skip = n;
      return f;
    }
  };

  // One exchange as the board saw it.
  struct Exchange {
    int64_t t_us;
    uint8_t address;
    bool read;
    uint8_t length;
    int status = -1;            // status byte sent (-1: none)
    std::vector<uint8_t> data;  // data the host wrote, or the board sent
    int count = -1;             // count byte sent (-1: none)
    bool complete = false;      // the host sent all the data it announced
    LineSettings line;          // in force when the header came
  };

  // An open of the line that followed a close, as a bus reset shows it.
  struct Reopen {
    int64_t closed_us;
    int64_t opened_us;
    int64_t next_request_us;  // first byte after the open (-1: none yet)
  };

  explicit I2cBoard(std::string name = "i2c");
  ~I2cBoard() override;

  void plug(uint8_t address, std::shared_ptr<I2cBusDevice> device);
  void unplug(uint8_t address);

  void add_fault(const Fault& fault);
  void clear_faults();
  // The data of every read goes out in pieces of `piece` bytes, `gap_us`
  // apart (0: in one piece).
  void set_read_pieces(size_t piece, int64_t gap_us);

  std::vector<Exchange> exchanges() const;
  void clear_exchanges();
  std::vector<Reopen> reopens() const;

 protected:
  void on_input(const uint8_t* data, size_t size) override;
  void on_open() override;
  void on_close() override;

 private:
  void start_exchange(uint8_t first, uint8_t length);
  void finish_write();
  bool take_fault(uint8_t address, Fault* fault);
  void answer(std::vector<uint8_t> bytes);

  mutable std::mutex mu_;
  std::map<uint8_t, std::shared_ptr<I2cBusDevice>> devices_;
  std::vector<Fault> faults_;
  std::vector<Exchange> exchanges_;
  size_t base_ = 0;  // exchanges cleared so far
  size_t piece_ = 0;
  int64_t gap_us_ = 0;

  // Serving thread only.
  std::vector<uint8_t> header_;
  bool in_write_ = false;
  std::vector<uint8_t> write_data_;
  size_t write_length_ = 0;
  size_t write_exchange_ = 0;  // counted from the first exchange ever
  std::shared_ptr<I2cBusDevice> write_device_;
  bool write_no_count_ = false;
  int write_count_ = -1;
};

}  // namespace sim
