// The packet functions against an emulated controller on a real terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "motor/motor_send_recv_packet.h"
#include "sim/devices/motor_controller.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::MotorController;

// Talks to the terminal through a plain descriptor, without motor_open, so no requests come before
// a test's own. O_NOCTTY keeps the terminal from becoming the test process's controlling one.
class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd = open(controller.terminal_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { close(fd); }

  MotorController controller;
  int fd = -1;
};

struct RequestCase {
  const char* name;
  // Takes the descriptor and returns the packet function's result; a lambda fixes any further
  // arguments.
  std::function<int(int)> call;
  Bytes wire;
};

// Arguments wider than a byte lose their high bits: 300 is 0x12C and goes out as 0x2C, 306 is
// 0x132 and goes out as 0x32, and -1 becomes 0xFF.
TEST_F(PacketTest, EachRequestHasItsBytesAndSucceeds) {
  const RequestCase cases[] = {
      {"clear", motor_send_clear_packet, {0x00}},
      {"start", motor_send_start_packet, {0x04}},
      {"stop", motor_send_stop_packet, {0x08}},
      {"control -1 50 3",
       [](int f) { return motor_send_control_packet(f, -1, 50, 3); },
       {0x01, 0xFF, 0x32, 0x03}},
      {"control low eight bits",
       [](int f) { return motor_send_control_packet(f, 300, 306, -1); },
       {0x01, 0x2C, 0x32, 0xFF}},
      {"status",
       [](int f) {
         int8_t s;
         uint16_t p;
         int32_t c;
         return motor_recv_status_packet(f, &s, &p, &c);
       },
       {0x02}},
  };
  for (const auto& c : cases) {
    controller.clear_exchanges();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(fd), 0) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    auto requests = controller.requests();
    // Ends the test before requests[0] could index an empty list, and also rules out a request
    // sent twice.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0], c.wire) << c.name;
  }
}

struct StatusCase {
  Bytes reply;
  int8_t speed;
  uint16_t pwm;
  int32_t count;
};

// Byte 0 is the reply code, 1 the signed speed, 2-3 the unsigned pwm and 4-7 the signed count, low
// byte first. In the first case 0xF6 is 246 - 256 = -10, and 0x34, 0x12 make 0x1234. The last case
// sets only the top bit of each field, which shows up a wrong sign or byte order.
TEST_F(PacketTest, StatusReplyIsDecodedLittleEndian) {
  const StatusCase cases[] = {
      {{0x82, 0xF6, 0x34, 0x12, 0x10, 0x00, 0x00, 0x00}, -10, 0x1234, 16},
      {{0x82, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 127, 0xFFFF, -1},
      {{0x82, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80}, -128, 0x8000, INT32_MIN},
  };
  for (const auto& c : cases) {
    controller.script_reply(c.reply);
    int8_t speed = 0;
    uint16_t pwm = 0;
    int32_t count = 0;
    ASSERT_EQ(motor_recv_status_packet(fd, &speed, &pwm, &count), 0);
    EXPECT_EQ(speed, c.speed);
    EXPECT_EQ(pwm, c.pwm);
    EXPECT_EQ(count, c.count);
  }
}

// 56 is EBADRQC on Linux, and the text printed is that error's message.
TEST_F(PacketTest, WrongReplyCodeFailsWith56) {
  controller.script_reply({0x00});
  testing::internal::CaptureStderr();
  // Cleared so that a 56 left by an earlier call cannot pass the check.
  errno = 0;
  EXPECT_EQ(motor_send_stop_packet(fd), -1);
  EXPECT_EQ(errno, 56);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ReqCode: Invalid request code\n");

  // The reply code is the request code with the top bit set: 0x88 answers 0x08, as 0x82 answers
  // 0x02.
  controller.script_reply({0x88});
  EXPECT_EQ(motor_send_stop_packet(fd), 0);
}

TEST_F(PacketTest, FailedStatusLeavesOutParametersAlone) {
  struct Fault {
    const char* name;
    std::function<void(MotorController&)> spoil;
    const char* diagnostic;
    int error;
  };
  const Fault faults[] = {
      {"wrong code", [](MotorController& c) { c.set_fault(MotorController::Fault::WrongCode, 1); },
       "ReqCode: Invalid request code\n", 56},
      // The code byte is judged as it comes, not after waiting for the rest.
      {"one wrong byte", [](MotorController& c) { c.script_reply({0x00}); },
       "ReqCode: Invalid request code\n", 56},
      {"short reply",
       [](MotorController& c) { c.set_fault(MotorController::Fault::ShortReply, 1); },
       "Recv: Input/output error\n", EIO},
  };
  for (const auto& f : faults) {
    f.spoil(controller);
    // Nonzero markers, so that outputs zeroed on failure would show.
    int8_t speed = 7;
    uint16_t pwm = 777;
    int32_t count = 77777;
    testing::internal::CaptureStderr();
    EXPECT_EQ(motor_recv_status_packet(fd, &speed, &pwm, &count), -1) << f.name;
    // Checked before the captured text is collected, since the file calls that takes may change
    // errno.
    EXPECT_EQ(errno, f.error) << f.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), f.diagnostic) << f.name;
    EXPECT_EQ(speed, 7) << f.name;
    EXPECT_EQ(pwm, 777) << f.name;
    EXPECT_EQ(count, 77777) << f.name;
  }
  // The line is clean again afterwards: the next exchange is whole.
  int8_t speed;
  uint16_t pwm;
  int32_t count;
  EXPECT_EQ(motor_recv_status_packet(fd, &speed, &pwm, &count), 0);
}

TEST_F(PacketTest, ReplyArrivingLateIsStillWhole) {
  // Holds the reply back 30 ms, so the reader has to wait for it; the 0x2A in it is the count of
  // 42.
  controller.set_latency_us(30000);
  controller.script_reply({0x82, 0x05, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00});
  int8_t speed = 0;
  uint16_t pwm = 0;
  int32_t count = 0;
  EXPECT_EQ(motor_recv_status_packet(fd, &speed, &pwm, &count), 0);
  EXPECT_EQ(count, 42);
}

// Descriptor -1 fails in the write, which prints a "Send:" line and a second line with the number,
// 9 for EBADF. A failed read prints the "Recv:" line alone.
TEST(PacketFailures, SendAndRecvDiagnostics) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(motor_send_start_packet(-1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Send: Bad file descriptor\nerrno : 9\n");

  // A descriptor that can be written but not read fails on the reply.
  MotorController controller;
  int fd = open(controller.terminal_path().c_str(), O_WRONLY | O_NOCTTY);
  ASSERT_GE(fd, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(motor_send_clear_packet(fd), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Recv: Bad file descriptor\n");
  close(fd);
}

}  // namespace
