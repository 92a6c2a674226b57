#include "sim/devices/contact_board.h"

#include <stdexcept>

#include "sim/clock/clock.h"

namespace sim {

ContactBoard::ContactBoard(std::string name) : PtyDevice(std::move(name)) {
  state_.fill('0');
  start();
}

ContactBoard::~ContactBoard() {
  stop();
}

void ContactBoard::set_snapshot(std::string_view twelve) {
  if (twelve.size() != state_.size()) throw std::invalid_argument("a snapshot has 12 bytes");
  std::lock_guard<std::mutex> lock(mu_);
  std::copy(twelve.begin(), twelve.end(), state_.begin());
  requeue_locked();
}

void ContactBoard::set_wall(int sensor, bool active) {
  if (sensor < 1 || sensor > 8) throw std::out_of_range("wall sensor must be 1-8");
  std::lock_guard<std::mutex> lock(mu_);
  state_[sensor - 1] = active ? '1' : '0';
  requeue_locked();
}

void ContactBoard::set_contact(int sensor, bool active) {
  if (sensor < 1 || sensor > 4) throw std::out_of_range("contact sensor must be 1-4");
  std::lock_guard<std::mutex> lock(mu_);
  state_[8 + sensor - 1] = active ? '1' : '0';
  requeue_locked();
}

std::string ContactBoard::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::string(state_.begin(), state_.end());
}

void ContactBoard::set_fault(Fault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = fault;
  requeue_locked();
}

void ContactBoard::on_silence_changed() {
  std::lock_guard<std::mutex> lock(mu_);
  requeue_locked();
}

std::vector<uint8_t> ContactBoard::offer_locked() const {
  size_t n = fault_ == Fault::Short ? 6 : state_.size();
  return std::vector<uint8_t>(state_.begin(), state_.begin() + n);
}

void ContactBoard::requeue_locked() {
  if (!offered_) return;  // the serving thread queues the first one
  // Also drops bytes still on their way to the program's side.
  discard_unread();
  offered_ = false;
  offer_locked_send();
}

void ContactBoard::offer_locked_send() {
  if (silent()) return;
  send(offer_locked());
  offered_ = true;
  seen_ = false;
  sent_us_ = now_us();
}

void ContactBoard::on_input(const uint8_t* data, size_t size) {
  // The board takes no requests; whatever comes is only recorded.
  log_.add(LogEntry::Kind::Received, std::vector<uint8_t>(data, data + size));
}

void ContactBoard::on_tick() {
  std::lock_guard<std::mutex> lock(mu_);
  int pending = pending_for_program();
  if (pending != 0) {
    if (pending > 0) seen_ = true;
    return;
  }
  // Bytes written to a terminal reach its reading side a moment later: an
  // empty queue right after a send may mean "not there yet" rather than
  // "taken", and a second copy would then be read as the next snapshot.
  if (offered_ && !seen_ && now_us() - sent_us_ < kArrivalUs) return;
  offered_ = false;
  offer_locked_send();
}

}  // namespace sim

namespace sim {

bool ContactBoard::on_settle() {
  std::lock_guard<std::mutex> lock(mu_);
  if (offered_ && Clock::get().unread_by_program(channel()) > 0) return false;
  offered_ = false;
  offer_locked_send();
  return offered_;
}

}  // namespace sim
