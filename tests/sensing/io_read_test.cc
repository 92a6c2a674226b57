// The mission form of the contact board read, against the emulated board.
#include "sensing/io_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/mission_common.h"
#include "sim/devices/contact_board.h"

namespace {

using sim::ContactBoard;

std::string data() {
  return std::string(io_data, sizeof io_data);
}

class ContactRead : public ::testing::Test {
 protected:
  void SetUp() override {
    fd4 = open(board.terminal_path().c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(fd4, 0);
  }
  void TearDown() override {
    if (fd4 >= 0) close(fd4);
    fd4 = -1;
  }
  ContactBoard board;
};

// Judged in a fresh run of this test program (a death-test child that starts
// it again), so no read made by an earlier test can have filled the bytes.
TEST(ContactReadFresh, AllZeroBytesBeforeTheFirstRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(data() == std::string(12, '\0') ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(ContactRead, EveryReadGivesTheCurrentState) {
  io_read();
  EXPECT_EQ(data(), "000000000000");
  board.set_contact(2, true);
  io_read();
  EXPECT_EQ(data(), "000000000100");
  EXPECT_EQ(io_data[9], '1');
  board.set_snapshot(
      std::string("10000001x0\0"
                  "1",
                  12));
  io_read();
  EXPECT_EQ(data(), std::string("10000001x0\0"
                                "1",
                                12));
  board.set_contact(2, false);
  board.set_wall(8, false);
  io_read();
  io_read();
  EXPECT_EQ(data(), std::string("10000000x0\0"
                                "1",
                                12));
}

TEST_F(ContactRead, FailedReadKeepsThePreviousSnapshot) {
  board.set_snapshot("000000000010");
  io_read();
  close(fd4);
  fd4 = -1;
  board.set_snapshot("111111111111");
  io_read();
  EXPECT_EQ(data(), "000000000010");
}

TEST_F(ContactRead, ShortReadUpdatesOnlyTheBytesDelivered) {
  board.set_snapshot("111111111111");
  io_read();
  board.set_fault(ContactBoard::Fault::Short);
  board.set_snapshot("000000000000");
  io_read();
  EXPECT_EQ(data(), "000000111111");
}

}  // namespace
