// Emulated ultrasonic sensor board: a one-byte channel request (1-4) is
// answered after a short measurement with the channel's 16-bit reading, low
// byte first; a high byte of 0xFF means the sensor heard no echo.
//
// The board talks raw 8N1 at 9600 baud. Its port starts as a fresh serial
// line does (line mode, other speed); a request made on a line not set up
// that way is recorded but never answered, as the real board would not
// understand it (or its reply would not reach the program whole).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/devices/pty_device.h"

namespace sim {

class UltrasonicBoard : public PtyDevice {
 public:
  enum class Fault {
    None,
    OneByte,     // only the low byte of each reply is sent
    StrayBytes,  // noise is left on the line each time the program closes it
  };

  struct Exchange {
    int64_t t_us;
    uint8_t request;
    std::vector<uint8_t> reply;  // empty when none was sent
    LineSettings line;           // in force when the request came
  };

  static constexpr uint8_t kNoise[] = {0x5A, 0xA5, 0x01};

  explicit UltrasonicBoard(std::string name = "ttyS0");
  ~UltrasonicBoard() override;

  // The raw reading of a channel 1-4 (the host adds 20 to it).
  void set_reading(int channel, uint16_t word);
  // A range as the host reports it, in cm: the reading is cm - 20 (at least 0).
  void set_range_cm(int channel, int cm);
  // No echo: high byte 0xFF, with any low byte.
  void set_no_echo(int channel, uint8_t low = 0x37);
  // Readings the channel answers, one per request, before it goes back to
  // its set reading (a range that changes as the robot turns).
  void script_readings(int channel, std::vector<uint16_t> words);
  // Time from a request to its reply (default 1 ms; keep it under 50 ms).
  void set_latency_us(int64_t us);
  void set_fault(Fault fault);
  // Sends bytes now, unasked.
  void inject(const std::vector<uint8_t>& bytes);

  std::vector<Exchange> exchanges() const;
  // The request bytes in the order they came.
  std::vector<uint8_t> requests() const;
  void clear_exchanges();

 protected:
  void on_input(const uint8_t* data, size_t size) override;
  void on_close() override;

 private:
  mutable std::mutex mu_;
  uint16_t readings_[4] = {};
  std::vector<uint16_t> scripted_[4];
  int64_t latency_us_ = 1000;
  Fault fault_ = Fault::None;
  std::vector<Exchange> exchanges_;
};

}  // namespace sim
