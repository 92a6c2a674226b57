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

#include "sim/devices/i2c_bus_device.h"
#include "sim/devices/pty_device.h"

namespace sim {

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
