// The ultrasonic and contact board benches, run unchanged in the sandbox
// against the emulated boards. They run until stopped: each test waits for
// what it needs on standard output, then stops the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "sim/devices/contact_board.h"
#include "sim/devices/ultrasonic_board.h"
#include "sim/sandbox/sandbox.h"

namespace {

using namespace std::chrono_literals;
using sim::ContactBoard;
using sim::UltrasonicBoard;

std::string block(int a, int b, int c, int d) {
  return "uss[1] = " + std::to_string(a) + "\nuss[2] = " + std::to_string(b) +
         "\nuss[3] = " + std::to_string(c) + "\nuss[4] = " + std::to_string(d) + "\n";
}

// A board of its own for every program run, so that nothing one run left
// on it (a request made as it was stopped) is judged with the next.
void set_four(UltrasonicBoard& board) {
  board.set_reading(1, 0x012C);
  board.set_reading(2, 0);
  board.set_no_echo(3);
  board.set_reading(4, 180);
}

class SensorBench : public ::testing::Test {
 protected:
  void SetUp() override { set_four(board); }
  UltrasonicBoard board;
};

// Stops the program and returns everything it printed.
sim::RunResult stop(sim::Sandbox& box) {
  box.signal(SIGTERM);
  return box.wait(10s);
}

struct BuildCase {
  const char* program;
  int no_echo;
};
const BuildCase kThreadBuilds[] = {{"uss_thread_bench", 9999}, {"uss_thread_bench_b", 99999}};
const BuildCase kSweepBuilds[] = {{"uss_sweep_bench", 9999}, {"uss_sweep_bench_b", 99999}};

TEST_F(SensorBench, ThreadBenchShowsWhatTheSweepThreadPublishes) {
  for (const auto& c : kThreadBuilds) {
    UltrasonicBoard board;
    set_four(board);
    sim::Sandbox box;
    box.attach("/dev/ttyS0", board);
    box.start(c.program);
    std::string want = block(320, 20, c.no_echo, 200);
    EXPECT_TRUE(box.wait_for_output(want, 20s)) << c.program << box.output();
    auto r = stop(box);
    EXPECT_EQ(r.out.rfind("uss thread create..\nuss[1] = ", 0), 0u) << c.program;
    // Blocks of four lines with an empty line between them.
    EXPECT_NE(r.out.find("\n\n" + want), std::string::npos) << c.program;
    auto requests = board.requests();
    ASSERT_GE(requests.size(), 4u) << c.program;
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i], i % 4 + 1) << c.program;
  }
}

TEST_F(SensorBench, ThreadBenchWithoutTheBoardShowsTwentyEverywhere) {
  sim::Sandbox box;
  box.start("uss_thread_bench");
  EXPECT_TRUE(box.wait_for_output(block(20, 20, 20, 20), 20s)) << box.output();
  auto r = stop(box);
  EXPECT_EQ(r.out.rfind("uss thread create..\n" + block(0, 0, 0, 0) + "\n", 0), 0u) << r.out;
}

TEST_F(SensorBench, SweepBenchShowsEachFinishedSweep) {
  for (const auto& c : kSweepBuilds) {
    UltrasonicBoard board;
    set_four(board);
    sim::Sandbox box;
    box.attach("/dev/ttyS0", board);
    box.start(c.program);
    std::string want = block(320, 20, c.no_echo, 200) + "\n";
    EXPECT_TRUE(box.wait_for_output(want + want, 20s)) << c.program << box.output();
    auto r = stop(box);
    EXPECT_EQ(r.out.rfind(want + want, 0), 0u) << c.program << r.out;
    auto requests = board.requests();
    ASSERT_GE(requests.size(), 8u);
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i], i % 4 + 1) << c.program;
  }
}

TEST_F(SensorBench, SingleBenchPrintsEachRangeHalfASecondAfterItsRequest) {
  sim::Sandbox box;
  box.attach("/dev/ttyS0", board);
  box.start("uss_single_bench");
  std::string pass = block(320, 20, 99999, 200) + "\n";
  EXPECT_TRUE(box.wait_for_output(pass, 20s)) << box.output();
  auto r = stop(box);
  EXPECT_EQ(r.out.rfind(pass, 0), 0u) << r.out;
  auto ex = board.exchanges();
  ASSERT_GE(ex.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ex[i].request, i + 1);
  // Half a second between requests, judged on the board's clock; a board
  // that notices one request late makes the gap look shorter, hence 400 ms.
  for (size_t i = 1; i < ex.size(); ++i) EXPECT_GE(ex[i].t_us - ex[i - 1].t_us, 400000);
}

TEST(IoBench, ThirteenLinesPerSnapshotShowingTheCurrentState) {
  for (const char* program : {"io_bench", "io_bench_b"}) {
    ContactBoard board;
    board.set_snapshot("010000001001");
    sim::Sandbox box;
    box.attach("/dev/irs_ts_ws", board);
    // Taken before the start, so never later than the first snapshot.
    auto t0 = std::chrono::steady_clock::now();
    box.start(program);
    std::string first =
        "WS[1] = 0\nWS[2] = 1\nWS[3] = 0\nWS[4] = 0\nWS[5] = 0\nWS[6] = 0\nWS[7] = 0\n"
        "WS[8] = 0\nTS[1] = 1\nTS[2] = 0\nTS[3] = 0\nTS[4] = 1\n\n";
    ASSERT_TRUE(box.wait_for_output(first, 10s)) << program;
    board.set_contact(2, true);
    std::string second = first;
    second.replace(second.find("TS[2] = 0"), 9, "TS[2] = 1");
    EXPECT_TRUE(box.wait_for_output(first + second, 10s)) << program << box.output();
    // One snapshot a second: the second comes a whole second after the
    // first, however late this thread looks.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s) << program;
    auto r = stop(box);
    EXPECT_EQ(r.out.rfind(first + second, 0), 0u) << program;
  }
}

TEST(IoBench, WithoutTheBoardEverySnapshotShowsTheInitialBytes) {
  sim::Sandbox box;
  box.start("io_bench");
  std::string zero(1, '\0');
  std::string want;
  for (int i = 1; i <= 8; ++i) want += "WS[" + std::to_string(i) + "] = " + zero + "\n";
  for (int i = 1; i <= 4; ++i) want += "TS[" + std::to_string(i) + "] = " + zero + "\n";
  want += "\n";
  EXPECT_TRUE(box.wait_for_output(want + want, 10s)) << box.output();
  auto r = stop(box);
  EXPECT_EQ(r.out.rfind(want + want, 0), 0u);
}

}  // namespace
