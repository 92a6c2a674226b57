// The older generation offers the exchange itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "legacy/motor.h"
#include "sim/devices/motor_controller.h"

namespace {

TEST(LegacyMotorRequest, ExchangeChecksArgumentsBeforeWriting) {
  sim::MotorController controller;
  int fd = open(controller.terminal_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const unsigned char status = 0x02;

  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(motor_request(fd, &status, nullptr, 1, 8), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(motor_request(fd, nullptr, nullptr, 1, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(controller.requests().empty());

  // A null reply with length 0 or 1 reads the one-byte reply.
  const unsigned char stop = 0x08;
  EXPECT_EQ(motor_request(fd, &stop, nullptr, 1, 0), 0);
  unsigned char reply[8] = {};
  EXPECT_EQ(motor_request(fd, &status, reply, 1, 8), 0);
  EXPECT_EQ(reply[0], 0x82);
  EXPECT_EQ(controller.requests().size(), 2u);
  close(fd);
}

// A reply of no bytes carries no reply code, whatever the buffer held before.
TEST(LegacyMotorRequest, NoReplyBytesIsAWrongCode) {
  sim::MotorController controller;
  int fd = open(controller.terminal_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const unsigned char stop = 0x08;
  unsigned char reply[1] = {0x88};
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(motor_request(fd, &stop, reply, 1, 0), -1);
  EXPECT_EQ(errno, 56);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ReqCode: Invalid request code\n");
  EXPECT_EQ(reply[0], 0x88);
  close(fd);
}

}  // namespace
