/*
 * Answers channel requests from a table of readings that tests can change from their own threads.
 * The serving thread enters through on_input() and on_close(); both take what they need under mu_
 * and send after releasing it. Each input byte counts as one request and leaves an entry in
 * exchanges_, answered or not.
 */
#include "sim/devices/ultrasonic_board.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

int slot_of(int channel) {
  if (channel < 1 || channel > 4) throw std::out_of_range("ultrasonic channel must be 1-4");
  return channel - 1;
}

}  // namespace

UltrasonicBoard::UltrasonicBoard(std::string name) : PtyDevice(std::move(name), Line::Default) {
  start();
}

UltrasonicBoard::~UltrasonicBoard() {
  stop();
}

void UltrasonicBoard::set_reading(int channel, uint16_t word) {
  std::lock_guard<std::mutex> lock(mu_);
  readings_[slot_of(channel)] = word;
}

void UltrasonicBoard::set_range_cm(int channel, int cm) {
  // The upper clamp keeps the high byte below 0xFF, so no range can read as a lost echo: 150 cm
  // gives 130, 10 cm gives 0.
  set_reading(channel, static_cast<uint16_t>(std::clamp(cm - 20, 0, 0xFEFF)));
}

void UltrasonicBoard::set_no_echo(int channel, uint8_t low) {
  set_reading(channel, static_cast<uint16_t>(0xFF00 | low));
}

void UltrasonicBoard::script_readings(int channel, std::vector<uint16_t> words) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& queue = scripted_[slot_of(channel)];
  queue.insert(queue.end(), words.begin(), words.end());
}

void UltrasonicBoard::set_latency_us(int64_t us) {
  std::lock_guard<std::mutex> lock(mu_);
  latency_us_ = us;
}

void UltrasonicBoard::set_fault(Fault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = fault;
}

void UltrasonicBoard::inject(const std::vector<uint8_t>& bytes) {
  log_.add(LogEntry::Kind::Note, {}, "stray bytes");
  send(bytes);
}

std::vector<UltrasonicBoard::Exchange> UltrasonicBoard::exchanges() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exchanges_;
}

std::vector<uint8_t> UltrasonicBoard::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<uint8_t> out;
  for (const auto& e : exchanges_) out.push_back(e.request);
  return out;
}

void UltrasonicBoard::clear_exchanges() {
  std::lock_guard<std::mutex> lock(mu_);
  exchanges_.clear();
}

void UltrasonicBoard::on_input(const uint8_t* data, size_t size) {
  log_.add(LogEntry::Kind::Received, std::vector<uint8_t>(data, data + size));
  // Read once, so all bytes that arrived together are judged by the same settings.
  const LineSettings line = line_settings();
  const bool understood = line.raw && line.at(B9600);
  for (size_t i = 0; i < size; ++i) {
    uint8_t request = data[i];
    std::vector<uint8_t> reply;
    int64_t latency;
    {
      std::lock_guard<std::mutex> lock(mu_);
      latency = latency_us_;
      if (understood && request >= 1 && request <= 4 && !silent()) {
        uint16_t word = readings_[request - 1];
        auto& queue = scripted_[request - 1];
        // A scripted reading is used up only by a request that gets this far; one made while
        // silent or on a wrong line leaves the queue as it was.
        if (!queue.empty()) {
          word = queue.front();
          queue.erase(queue.begin());
        }
        // Low byte first: 0x0150 goes out as 0x50, 0x01, and a OneByte fault leaves just 0x50.
        reply = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
        if (fault_ == Fault::OneByte) reply.pop_back();
      }
      // Recorded before the reply is sent, so a test that has seen the reply also finds its
      // exchange. A OneByte fault shows here as the shortened reply.
      exchanges_.push_back(Exchange{now_us(), request, reply, line});
    }
    if (reply.empty()) {
      const char* why = !understood                    ? "line not raw at 9600 baud"
                        : request >= 1 && request <= 4 ? "silent"
                                                       : "no such channel";
      log_.add(LogEntry::Kind::Note, {}, why);
      continue;
    }
    send_later(std::move(reply), latency);
  }
}

void UltrasonicBoard::on_close() {
  bool stray;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stray = fault_ == Fault::StrayBytes;
  }
  if (stray) inject(std::vector<uint8_t>(std::begin(kNoise), std::end(kNoise)));
}

}  // namespace sim
