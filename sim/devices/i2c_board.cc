/*
 * Turns the bytes a host writes into two-byte headers and write payloads, and answers them as an
 * I2C master board would. on_input collects a header, start_exchange records it, consults the
 * faults and the addressed device and replies; for a write with data it leaves the state that
 * finish_write completes once the announced bytes are in. mu_ guards the devices, faults, pacing
 * and exchange record, which other threads may change or read, while the framing state belongs to
 * the serving thread. Replies and log entries go out after mu_ is released.
 */
#include "sim/devices/i2c_board.h"

#include <algorithm>

#include "sim/clock/clock.h"

namespace sim {

namespace {

constexpr uint8_t kAck = 0, kNoAck = 1;

}  // namespace

// start() is called here because on_input and the open and close hooks are overridden in this
// class: virtual calls made while the base is being built would not reach them.
I2cBoard::I2cBoard(std::string name) : PtyDevice(std::move(name), Line::Default) { start(); }

I2cBoard::~I2cBoard() { stop(); }

void I2cBoard::plug(uint8_t address, std::shared_ptr<I2cBusDevice> device) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only seven address bits count, so 0xD0 and 0x50 name the same slot, and plugging into a taken
  // slot replaces the device. A write already begun holds its own pointer and still ends at the
  // old device.
  devices_[address & 0x7F] = std::move(device);
}

void I2cBoard::unplug(uint8_t address) {
  std::lock_guard<std::mutex> lock(mu_);
  devices_.erase(address & 0x7F);
}

void I2cBoard::add_fault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(fault);
}

void I2cBoard::clear_faults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

void I2cBoard::set_read_pieces(size_t piece, int64_t gap_us) {
  std::lock_guard<std::mutex> lock(mu_);
  piece_ = piece;
  gap_us_ = gap_us;
}

std::vector<I2cBoard::Exchange> I2cBoard::exchanges() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exchanges_;
}

void I2cBoard::clear_exchanges() {
  std::lock_guard<std::mutex> lock(mu_);
  // Keeps exchange numbers absolute. If a write is number 4 and five records are cleared, base_
  // becomes 5 and finish_write can tell that its record has gone.
  base_ += exchanges_.size();
  exchanges_.clear();
}

// Pairs a close with the next open; an open with no close before it, such as the first, is left
// out. Close at 100, open at 250 and bytes at 400 and 500 give {100, 250, 400}.
std::vector<I2cBoard::Reopen> I2cBoard::reopens() const {
  std::vector<Reopen> out;
  int64_t closed = -1;
  for (const LogEntry& e : log_.entries()) {
    if (e.kind == LogEntry::Kind::Close) {
      closed = e.t_us;
    } else if (e.kind == LogEntry::Kind::Open && closed >= 0) {
      out.push_back(Reopen{closed, e.t_us, -1});
      closed = -1;
    } else if (e.kind == LogEntry::Kind::Received && !out.empty() &&
               out.back().next_request_us < 0) {
      out.back().next_request_us = e.t_us;
    }
  }
  return out;
}

// The caller holds mu_. The first fault in insertion order that matches the address decides alone,
// even when it merely counts down its skip, so later matches wait. With skip 2 and times 1, two
// exchanges pass, the third is spoiled and the fault is removed.
bool I2cBoard::take_fault(uint8_t address, Fault* fault) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->address >= 0 && it->address != address) continue;
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    *fault = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return true;
  }
  return false;
}

void I2cBoard::answer(std::vector<uint8_t> bytes) { send(bytes); }

// A fresh open or a close puts the board back to waiting for a header, as
// the break that goes with them does on the real board.
void I2cBoard::on_open() {
  header_.clear();
  in_write_ = false;
}

void I2cBoard::on_close() {
  header_.clear();
  in_write_ = false;
}

void I2cBoard::on_input(const uint8_t* data, size_t size) {
  log_.add(LogEntry::Kind::Received, std::vector<uint8_t>(data, data + size));
  for (size_t i = 0; i < size; ++i) {
    // Checked for each byte, since a header inside this very chunk can switch to payload. A0 02 10
    // 20 in one read is a header for address 0x50 with length 2, then two data bytes that finish
    // the write.
    if (in_write_) {
      write_data_.push_back(data[i]);
      if (write_data_.size() == write_length_) finish_write();
      continue;
    }
    header_.push_back(data[i]);
    if (header_.size() == 2) {
      uint8_t first = header_[0], length = header_[1];
      header_.clear();
      start_exchange(first, length);
    }
  }
}

void I2cBoard::start_exchange(uint8_t first, uint8_t length) {
  const uint8_t address = first >> 1;
  const bool read = (first & 1) != 0;
  std::vector<uint8_t> reply;
  std::vector<uint8_t> rest;  // read data beyond the first piece
  size_t piece = 0;
  int64_t gap = 0;
  // Notes are logged once the board's lock is given back: a waiter on the
  // log may be asking the board for its exchanges.
  std::string note;
  const bool answers = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before any check, so a header that gets no answer still shows up, with status -1.
    Exchange& ex = exchanges_.emplace_back();
    ex.t_us = now_us();
    ex.address = address;
    ex.read = read;
    ex.length = length;
    ex.line = line_settings();
    // The silence and line checks come before take_fault, so headers ignored for those reasons use
    // up no fault.
    if (silent()) return false;
    if (!ex.line.raw || !ex.line.at(B230400)) {
      note = "line not raw at 230400 baud";
      return false;
    }
    Fault fault;
    bool faulty = take_fault(address, &fault);
    auto found = devices_.find(address);
    if (faulty && fault.kind == Fault::Kind::Silence) {
      note = "fault: no status";
      return false;
    }
    uint8_t status =
        found == devices_.end() || !found->second->acknowledges(read) ? kNoAck : kAck;
    // A forced nonzero status also keeps the device from being read or written, because the
    // branches below go by the final status.
    if (faulty && fault.kind == Fault::Kind::Status) status = static_cast<uint8_t>(fault.value);
    ex.status = status;
    reply.push_back(status);
    if (status == kAck && read) {
      // Device callbacks run with mu_ held, so they must not call board methods that lock it, such
      // as exchanges() or plug().
      std::vector<uint8_t> data = found->second->on_read(length);
      if (faulty && fault.kind == Fault::Kind::DataStops)
        data.resize(std::min(data.size(), static_cast<size_t>(std::max(fault.value, 0))));
      ex.data = data;
      ex.complete = true;
      piece = piece_;
      gap = gap_us_;
      if (piece == 0 || data.size() <= piece) {
        reply.insert(reply.end(), data.begin(), data.end());
      } else {
        reply.insert(reply.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(piece));
        rest.assign(data.begin() + static_cast<std::ptrdiff_t>(piece), data.end());
      }
    } else if (status == kAck && length > 0) {
      // A write: the data follows; a zero-length write header is a probe.
      in_write_ = true;
      write_data_.clear();
      write_length_ = length;
      write_exchange_ = base_ + exchanges_.size() - 1;
      write_device_ = found->second;
      write_no_count_ = faulty && fault.kind == Fault::Kind::NoCount;
      write_count_ = faulty && fault.kind == Fault::Kind::Count ? fault.value : -1;
    } else {
      ex.complete = true;
    }
    return true;
  }();
  if (!note.empty()) log_.add(LogEntry::Kind::Note, {}, note);
  if (!answers) return;
  answer(reply);
  // The first piece went out with the status. With pieces of 4 and 10 data bytes, 4 go at once, 4
  // after one gap and 2 after two gaps.
  for (size_t at = 0, n = 1; at < rest.size(); at += piece, ++n) {
    size_t end = std::min(rest.size(), at + piece);
    send_later(std::vector<uint8_t>(rest.begin() + static_cast<std::ptrdiff_t>(at),
                                    rest.begin() + static_cast<std::ptrdiff_t>(end)),
               gap * static_cast<int64_t>(n));
  }
}

void I2cBoard::finish_write() {
  in_write_ = false;
  bool counted;
  uint8_t count_byte = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    size_t taken = write_device_->on_write(write_data_);
    write_device_.reset();
    // The count is a single byte, so a device taking 300 bytes is reported as 255; a Count fault
    // replaces the device's figure.
    int count = write_count_ >= 0 ? write_count_ : static_cast<int>(std::min<size_t>(taken, 255));
    // The record may have been cleared since the header came. The device has its data all the
    // same, and the count byte is still sent.
    if (write_exchange_ >= base_ && write_exchange_ - base_ < exchanges_.size()) {
      Exchange& ex = exchanges_[write_exchange_ - base_];
      ex.data = write_data_;
      ex.complete = true;
      if (!write_no_count_) ex.count = count;
    }
    counted = !write_no_count_;
    count_byte = static_cast<uint8_t>(count);
  }
  if (!counted) {
    log_.add(LogEntry::Kind::Note, {}, "fault: no count byte");
    return;
  }
  answer({count_byte});
}

}  // namespace sim
