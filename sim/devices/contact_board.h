// Emulated contact and wall sensor board: the program reads it unasked, and
// every read of twelve bytes gives the current state, bytes 0-7 the wall
// sensors 1-8 and bytes 8-11 the contact sensors 1-4, '1' when active.
//
// On a terminal this is done by keeping exactly one snapshot queued for the
// program: once it has been read, the next is queued; a change of state
// replaces a queued one at once.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "sim/devices/pty_device.h"

namespace sim {

class ContactBoard : public PtyDevice {
 public:
  enum class Fault {
    None,
    Short,  // only the first six bytes of each snapshot are delivered
  };

  explicit ContactBoard(std::string name = "irs_ts_ws");
  ~ContactBoard() override;

  // Twelve bytes (a shorter text is an error).
  void set_snapshot(std::string_view twelve);
  void set_wall(int sensor, bool active);     // 1-8
  void set_contact(int sensor, bool active);  // 1-4
  std::string snapshot() const;
  void set_fault(Fault fault);

 protected:
  void on_input(const uint8_t* data, size_t size) override;
  void on_tick() override;
  int tick_ms() const override { return 1; }
  // On the simulated clock the board knows when a snapshot is taken: the
  // next one is queued at the same instant.
  bool on_settle() override;
  // Silent, the queued snapshot goes: reads wait.
  void on_silence_changed() override;

 private:
  // With mu_ held: replaces whatever is queued by the current state.
  void requeue_locked();
  std::vector<uint8_t> offer_locked() const;
  // With mu_ held: queues the current state unless the board is silent.
  void offer_locked_send();

  static constexpr int64_t kArrivalUs = 5000;

  mutable std::mutex mu_;
  std::array<uint8_t, 12> state_;
  Fault fault_ = Fault::None;
  bool offered_ = false;  // a snapshot has been queued and not yet taken
  bool seen_ = false;     // ... and was seen waiting on the program's side
  int64_t sent_us_ = 0;
};

}  // namespace sim
