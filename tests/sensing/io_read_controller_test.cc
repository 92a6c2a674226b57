// The controller program's form of the contact board read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "legacy/io_read.h"
#include "sim/devices/contact_board.h"

namespace {

// The board's characters land in io_data unchanged and are printed numbered from 1, so the ones at
// indexes 1 and 9 appear as I/O[2] and I/O[10].
TEST(ControllerContactRead, ReadsTheGivenDescriptorAndPrintsEveryByte) {
  sim::ContactBoard board;
  board.set_snapshot("010000000100");
  int fd = open(board.terminal_path().c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(fd, 0);
  testing::internal::CaptureStdout();
  io_read(fd);
  std::string out = testing::internal::GetCapturedStdout();
  close(fd);
  EXPECT_EQ(std::string(io_data, 12), "010000000100");
  std::string want;
  const char* snap = "010000000100";
  for (int i = 0; i < 12; ++i) want += " I/O[" + std::to_string(i + 1) + "] = " + snap[i] + "\n";
  EXPECT_EQ(out, want);
}

// Reading from descriptor -1 fails, so the bytes placed in io_data must survive and still be
// printed. The pattern differs from the other test's, so leftovers of that read cannot pass for
// it.
TEST(ControllerContactRead, FailedReadPrintsTheUnchangedBytes) {
  // Whatever an earlier read left, the bytes are set here.
  const char* before = "101000000010";
  std::memcpy(io_data, before, 12);
  testing::internal::CaptureStdout();
  io_read(-1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(io_data, 12), before);
  std::string want;
  for (int i = 0; i < 12; ++i) want += " I/O[" + std::to_string(i + 1) + "] = " + before[i] + "\n";
  EXPECT_EQ(out, want);
}

}  // namespace
