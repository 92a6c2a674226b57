// The emulated controller's own behaviour: its speed loop, encoder and faults.
#include "sim/devices/motor_controller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using sim::MotorController;

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    fd = open(controller.terminal_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { close(fd); }
  // Sends a request and returns the reply: `expect` bytes, or what came
  // before the line stayed quiet for a second (generous: the machine may be loaded).
  std::vector<uint8_t> ask(std::vector<uint8_t> request, size_t expect = 1) {
    EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::vector<uint8_t> reply;
    uint8_t buf[16];
    pollfd p{fd, POLLIN, 0};
    while (reply.size() < expect && poll(&p, 1, 1000) > 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.insert(reply.end(), buf, buf + n);
    }
    return reply;
  }

  MotorController controller;
  int fd = -1;
};

TEST_F(Controller, WheelFollowsTheTargetOnlyWhileStarted) {
  ask({0x01, 50, 50, 3});
  std::this_thread::sleep_for(100ms);
  controller.advance_to(sim::now_us());
  EXPECT_EQ(controller.wheel().count, 0);  // not started: the wheel stays

  ask({0x04});
  std::this_thread::sleep_for(400ms);
  auto reply = ask({0x02}, 8);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_NEAR(static_cast<int8_t>(reply[1]), 50, 1);  // settled on the target
  int32_t count = reply[4] | reply[5] << 8 | reply[6] << 16 | reply[7] << 24;
  // About 50 counts per 100 ms since the start, less the rise.
  auto log = controller.exchanges();
  ASSERT_GE(log.size(), 3u);
  double tenths = (log.back().t_us - log[1].t_us) / 1e5;
  EXPECT_GT(count, 0.6 * 50 * tenths);
  EXPECT_LE(count, 50 * tenths);

  ask({0x08});
  std::this_thread::sleep_for(200ms);
  reply = ask({0x02}, 8);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[1], 0);  // stopped
}

TEST_F(Controller, FaultsOnDemand) {
  controller.set_fault(MotorController::Fault::NoReply, 1);
  EXPECT_TRUE(ask({0x04}).empty());
  controller.set_fault(MotorController::Fault::WrongCode, 1);
  EXPECT_EQ(ask({0x08}), (std::vector<uint8_t>{0x08}));
  controller.set_fault(MotorController::Fault::ShortReply, 1);
  EXPECT_EQ(ask({0x02}, 8).size(), 4u);
  EXPECT_EQ(ask({0x00}), (std::vector<uint8_t>{0x80}));  // the fault was for one request

  // A stalled wheel does not turn, however it is driven.
  controller.set_fault(MotorController::Fault::Stall);
  ask({0x01, 100, 50, 3});
  ask({0x04});
  std::this_thread::sleep_for(200ms);
  auto reply = ask({0x02}, 8);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[1], 0);
  EXPECT_EQ(reply[2] | reply[3] << 8, 1023);
  EXPECT_EQ(controller.wheel().count, 0);

  auto log = controller.exchanges();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_TRUE(log[0].reply.empty());
  for (size_t i = 1; i < log.size(); ++i) EXPECT_GE(log[i].t_us, log[i - 1].t_us);
}

TEST_F(Controller, LatencyDelaysTheReply) {
  controller.set_latency_us(50000);
  int64_t before = sim::now_us();
  EXPECT_EQ(ask({0x04}), (std::vector<uint8_t>{0x84}));
  auto log = controller.log().entries();
  auto sent = std::find_if(log.begin(), log.end(),
                           [](const auto& e) { return e.kind == sim::LogEntry::Kind::Sent; });
  ASSERT_NE(sent, log.end());
  EXPECT_GE(sent->t_us - before, 50000);
  // The delay as served is counted; a request given no reply is not.
  controller.set_fault(MotorController::Fault::NoReply, 1);
  EXPECT_TRUE(ask({0x04}).empty());
  controller.set_latency_us(0);
  EXPECT_EQ(ask({0x08}), (std::vector<uint8_t>{0x88}));
  auto served = controller.reply_delays().summary();
  EXPECT_EQ(served.count, 2);
  EXPECT_GE(served.max_us, 50000);
  EXPECT_GE(served.p99_us, 50000) << "one of two is the 99th percentile";
  EXPECT_LE(served.p99_us, served.max_us);
}

// The pauses a driving program leaves its wheel: only while the wheel is
// started with a nonzero target, from the request before to the one after.
TEST(DrivePauses, OnlyWhileTheWheelIsDriven) {
  using R = std::vector<uint8_t>;
  const R start{0x04}, stop{0x08}, status{0x02}, fwd{0x01, 20, 50, 0}, zero{0x01, 0, 50, 0};
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, R>> requests;  // ms, request
    std::vector<std::pair<int64_t, int64_t>> pauses;
  };
  const Case cases[] = {
      {"a speed before the start drives nothing", {{0, fwd}, {500, start}, {600, status}}, {{500, 600}}},
      {"the stop ends driving", {{0, start}, {10, fwd}, {100, stop}, {900, status}}, {{10, 100}}},
      {"a zero target ends driving", {{0, start}, {10, fwd}, {20, zero}, {900, fwd}}, {}},
      {"steady requests leave no pause over the bound",
       {{0, start}, {10, fwd}, {30, status}, {50, status}, {70, zero}},
       {}},
      {"the long one among short ones",
       {{0, start}, {10, fwd}, {30, status}, {330, status}, {340, zero}},
       {{30, 330}}},
  };
  for (const auto& c : cases) {
    std::vector<MotorController::Exchange> exchanges;
    for (const auto& [ms, request] : c.requests) exchanges.push_back({ms * 1000, request, {}});
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto& p : sim::drive_pauses(exchanges, 50000))
      got.emplace_back(p.from_us / 1000, p.to_us / 1000);
    EXPECT_EQ(got, c.pauses) << c.name;
  }
}

}  // namespace
