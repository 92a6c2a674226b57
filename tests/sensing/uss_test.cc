// The three builds of the ultrasonic module, each run in the sandbox against
// the emulated sensor board on /dev/ttyS0 through a small driver program.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <regex>
#include <string>

#include "sim/devices/ultrasonic_board.h"
#include "sim/sandbox/sandbox.h"

namespace {

using sim::UltrasonicBoard;
using std::chrono::milliseconds;

// Runs a probe program in the sandbox with a board attached at /dev/ttyS0, then compares what the
// probe printed with what the board logged. Each Build row holds what differs between the builds:
// the probe, the value for no echo, the shortest pause in the sweep thread and whether the module
// prints its progress. set_three() loads the readings most tests share, and parse_gets() turns the
// probe's lines into numbers. The board hears of closes late, so tests call closed_at_least()
// before they compare exact counts.
struct Build {
  const char* name;
  const char* probe;
  int no_echo;
  int64_t thread_pause_us;
  bool printouts;
};

// The order matters: tests of a single build pick it by index, 0 for the mission build and 2 for
// the controller one.
const Build kBuilds[] = {
    {"mission", USS_PROBE_DIR "/uss_probe_mission", 9999, 70000, false},
    {"older", USS_PROBE_DIR "/uss_probe_older", 99999, 70000, false},
    {"controller", USS_PROBE_DIR "/uss_probe_controller", 99999, 50000, true},
};

// "C -> R in T us" lines of the probe's get command.
struct Got {
  int channel, range;
  long long us;
};
std::vector<Got> parse_gets(const std::string& out) {
  std::vector<Got> got;
  // Searches for the pattern anywhere in the output, so other text around the result lines is
  // passed over.
  std::regex line(R"((-?\d+) -> (-?\d+) in (\d+) us)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    got.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoll((*it)[3])});
  return got;
}

// The board learns of the program's opens and closes a moment after them.
bool closed_at_least(const UltrasonicBoard& board, int n) {
  // Waits for n or more; the exact comparison after it is what catches a close too many.
  return board.log().wait_until([&](const auto&) { return board.closes() >= n; },
                                std::chrono::seconds(5));
}

// The module adds 20 to a reading, so channel 1 gives 300 + 20 = 320, channel 2 gives 20 and
// channel 4 gives 65279 + 20 = 65299. Channel 3 gives the build's own value for no echo.
void set_three(UltrasonicBoard& board) {
  board.set_reading(1, 0x012C);  // 300
  board.set_reading(2, 0x0000);
  board.set_no_echo(3, 0x37);
  board.set_reading(4, 0xFEFF);
}

TEST(Uss, RequestAndReplyInEveryBuild) {
  for (const Build& b : kBuilds) {
    UltrasonicBoard board;
    set_three(board);
    sim::Sandbox box;
    box.attach("/dev/ttyS0", board);
    box.start(b.probe, {"get", "1", "2", "3", "4"});
    auto r = box.wait();
    EXPECT_EQ(r.status, 0) << b.name << r.err;
    auto got = parse_gets(r.out);
    ASSERT_EQ(got.size(), 4u) << b.name << r.out;
    EXPECT_EQ(got[0].range, 320) << b.name;
    EXPECT_EQ(got[1].range, 20) << b.name;
    EXPECT_EQ(got[2].range, b.no_echo) << b.name;
    EXPECT_EQ(got[3].range, 0xFEFF + 20) << b.name;
    // One raw byte per request, each on its own open and close of the line.
    EXPECT_EQ(board.requests(), (std::vector<uint8_t>{1, 2, 3, 4})) << b.name;
    // Each request went out on a line set raw at 9600 baud.
    for (const auto& e : board.exchanges()) {
      EXPECT_TRUE(e.line.raw) << b.name;
      EXPECT_TRUE(e.line.at(B9600)) << b.name;
    }
    EXPECT_TRUE(closed_at_least(board, 4)) << b.name;
    EXPECT_EQ(board.opens(), 4) << b.name;
    EXPECT_EQ(board.closes(), 4) << b.name;
  }
}

// Channels above 4 and below 0 give -1 before the line is opened, so the board sees neither an
// open nor a byte.
TEST(Uss, RefusedChannelsTouchNothing) {
  UltrasonicBoard board;
  sim::Sandbox box;
  box.attach("/dev/ttyS0", board);
  box.start(kBuilds[0].probe, {"get", "5", "-1", "2147483647"});
  auto r = box.wait();
  auto got = parse_gets(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  for (const auto& g : got) EXPECT_EQ(g.range, -1) << g.channel;
  EXPECT_EQ(board.opens(), 0);
  EXPECT_TRUE(board.requests().empty());
}

TEST(Uss, SilenceReadsTwentyAfterTwoWaits) {
  const struct {
    const char* name;
    const char* channel;
    bool attach;
    bool silent;
  } cases[] = {
      {"silent board", "1", true, true},
      {"channel 0 sends nothing", "0", true, false},
      {"no port", "1", false, false},
  };
  for (const auto& c : cases) {
    UltrasonicBoard board;
    board.set_reading(1, 500);
    if (c.silent) board.set_silent(true);
    sim::Sandbox box;
    if (c.attach) box.attach("/dev/ttyS0", board);
    box.start(kBuilds[0].probe, {"get", c.channel});
    auto r = box.wait();
    auto got = parse_gets(r.out);
    ASSERT_EQ(got.size(), 1u) << c.name << r.out << r.err;
    // Missing bytes count as zero and the 20 is still added, so silence gives the same number as a
    // true reading of 0.
    EXPECT_EQ(got[0].range, 20) << c.name;
    // Two waits of some 50 ms each, one for each missing byte of the reply.
    EXPECT_GE(got[0].us, 95000) << c.name;
    // Without an attached port there is nothing to open, yet the result and the time taken are the
    // same.
    int want = c.attach ? 1 : 0;
    EXPECT_TRUE(closed_at_least(board, want)) << c.name;
    EXPECT_EQ(board.opens(), want) << c.name;
    EXPECT_EQ(board.closes(), want) << c.name;
  }
}

TEST(Uss, HalfAReplyGivesTheLowByteAfterTheSecondWait) {
  UltrasonicBoard board;
  board.set_reading(1, 0x012C);
  board.set_fault(UltrasonicBoard::Fault::OneByte);
  sim::Sandbox box;
  box.attach("/dev/ttyS0", board);
  box.start(kBuilds[0].probe, {"get", "1"});
  auto r = box.wait();
  auto got = parse_gets(r.out);
  ASSERT_EQ(got.size(), 1u) << r.out;
  // The low byte arrives first, so of 0x012C just 0x2C is there: 44 + 20 = 64 instead of 320.
  EXPECT_EQ(got[0].range, 0x2C + 20);
  // One wait, not two: the first byte came and the second did not.
  EXPECT_GE(got[0].us, 45000);
}

TEST(Uss, NoiseLeftOnTheLineIsNotTakenForAReply) {
  UltrasonicBoard board;
  board.set_reading(2, 0x0102);
  board.set_fault(UltrasonicBoard::Fault::StrayBytes);
  sim::Sandbox box;
  box.attach("/dev/ttyS0", board);
  // The gaps let the noise of each close arrive before the next open.
  box.start(kBuilds[0].probe, {"gaps", "2", "2", "2"});
  auto r = box.wait();
  auto got = parse_gets(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  // 0x0102 is 258, so each of the three replies must read 278 despite the stray bytes.
  for (const auto& g : got) EXPECT_EQ(g.range, 0x0102 + 20);
  // The noise really was waiting on the line when the next request began.
  int noise_before_open = 0;
  bool noise = false;
  for (const auto& e : board.log().entries()) {
    if (e.kind == sim::LogEntry::Kind::Note && e.note == "stray bytes") noise = true;
    // Clearing the flag counts an open once, however many stray notes came before it.
    if (e.kind == sim::LogEntry::Kind::Open && noise) ++noise_before_open, noise = false;
  }
  // Two, not three, because nothing had been left on the line before the first of the three opens.
  EXPECT_EQ(noise_before_open, 2);
}

TEST(Uss, SingleSweepFillsTheFirstSlotsOnce) {
  for (const Build& b : kBuilds) {
    UltrasonicBoard board;
    set_three(board);
    sim::Sandbox box;
    box.attach("/dev/ttyS0", board);
    box.start(b.probe, {"all", "3"});
    auto r = box.wait();
    EXPECT_EQ(board.requests(), (std::vector<uint8_t>{1, 2, 3})) << b.name;
    // The fourth slot stays 0, as a sweep of three does not reach it.
    std::string slots = "slots 320 20 " + std::to_string(b.no_echo) + " 0\n";
    EXPECT_NE(r.out.find(slots), std::string::npos) << b.name << r.out;
    std::smatch took;
    ASSERT_TRUE(std::regex_search(r.out, took, std::regex(R"(took (\d+) us)"))) << b.name;
    // Three channels at 50 ms or more each.
    EXPECT_GE(std::stoll(took[1]), 150000) << b.name;
    std::string printed = r.out.substr(0, r.out.find("took"));
    if (b.printouts) {
      // The last line is the first slot less the second, 320 - 20 = 300.
      EXPECT_EQ(printed, "max_num=3\nuss all start  \nuss[1] = 320\nuss[2] = 20\nuss[3] = " +
                             std::to_string(b.no_echo) + "\nuss12_diff = 300\n");
    } else {
      EXPECT_EQ(printed, "") << b.name;
    }
  }
}

TEST(Uss, SingleSweepPastFourReportsAndGoesOn) {
  UltrasonicBoard board;
  set_three(board);
  sim::Sandbox box;
  box.attach("/dev/ttyS0", board);
  box.start(kBuilds[2].probe, {"all", "6"});
  auto r = box.wait();
  // Channels 5 and 6 put nothing on the line. Each yields one error message in the output below,
  // and the sweep still goes on to print the difference.
  EXPECT_EQ(board.requests(), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(r.out.substr(0, r.out.find("took")),
            "max_num=6\nuss all start  \nuss[1] = 320\nuss[2] = 20\nuss[3] = 99999\n"
            "uss[4] = 65299\nuss_read: uss_no error\nuss_read: uss_no error\nuss12_diff = 300\n");
}

TEST(Uss, SweepThreadPastFourFillsOnceAndEnds) {
  for (const Build& b : kBuilds) {
    UltrasonicBoard board;
    set_three(board);
    sim::Sandbox box;
    box.attach("/dev/ttyS0", board);
    box.start(b.probe, {"thread", "5"});
    auto r = box.wait();
    EXPECT_EQ(board.requests(), (std::vector<uint8_t>{1, 2, 3, 4})) << b.name;
    // One error message, not one per sweep: the thread ends itself at channel 5 with -1, after the
    // four slots are filled.
    std::string tail = "uss_read: uss_no error\nended with -1\nslots 320 20 " +
                       std::to_string(b.no_echo) + " 65299\n";
    // Stops the test if the output is shorter than the tail, since the subtraction below would
    // wrap round to a huge position.
    ASSERT_GE(r.out.size(), tail.size()) << b.name << r.out << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << b.name << r.out;
    if (b.printouts) {
      EXPECT_EQ(r.out.substr(0, r.out.size() - tail.size()),
                "max_num=5\nuss all start  \nuss[1] = 320\nuss[2] = 20\nuss[3] = 99999\n"
                "uss[4] = 65299\n");
    }
    // The pause follows every reply before the next request goes out.
    auto ex = board.exchanges();
    // Starts at 1 because the first request has none before it to measure from.
    for (size_t i = 1; i < ex.size(); ++i)
      EXPECT_GE(ex[i].t_us - ex[i - 1].t_us, b.thread_pause_us) << b.name << " request " << i;
  }
}

TEST(Uss, SweepThreadAlternatesItsChannelsUntilCancelled) {
  for (const Build& b : kBuilds) {
    UltrasonicBoard board;
    set_three(board);
    sim::Sandbox box;
    box.attach("/dev/ttyS0", board);
    // Lists the files the program still holds when it exits, for the check at the end that the
    // line is not among them.
    box.record_fds_at_exit(true);
    box.start(b.probe, {"cancel", "2", "900"});
    auto r = box.wait();
    auto requests = board.requests();
    // How many sweeps fit into 900 ms depends on the machine, so just two full ones are asked for.
    ASSERT_GE(requests.size(), 4u) << b.name;
    // Even positions must hold channel 1 and odd ones channel 2: 1, 2, 1, 2 and so on, wherever
    // the cancel falls.
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i], i % 2 + 1) << b.name;
    EXPECT_NE(r.out.find("ended with -1\nslots 320 20 0 0\n"), std::string::npos)
        << b.name << r.out;
    if (b.printouts) {
      // rfind with position 0 matches at the very start or not at all. Only the first sweep and
      // the start of the second are compared, as the rest varies with timing.
      EXPECT_EQ(r.out.rfind("max_num=2\nuss all start  \nuss[1] = 320\nuss[2] = 20\n"
                            "uss12_diff = 300\nuss all start  \n",
                            0),
                0u)
          << r.out;
    }
    // A cancel never leaves the line open.
    EXPECT_TRUE(closed_at_least(board, board.opens())) << b.name;
    // The cancel may land in the middle of a request, so equal counts show that the line is closed
    // on that path too.
    EXPECT_EQ(board.opens(), board.closes()) << b.name;
    for (const auto& f : r.open_at_exit) EXPECT_NE(f, "/dev/ttyS0") << b.name;
  }
}

TEST(Uss, SweepThreadWithNothingToSweepWaitsQuietly) {
  UltrasonicBoard board;
  sim::Sandbox box;
  box.attach("/dev/ttyS0", board);
  // With a count of 0 the thread stays alive without sending or printing until the cancel after
  // 300 ms, and all four slots keep their initial 0.
  box.start(kBuilds[0].probe, {"cancel", "0", "300"});
  auto r = box.wait();
  EXPECT_EQ(r.out, "ended with -1\nslots 0 0 0 0\n");
  EXPECT_EQ(board.opens(), 0);
}

}  // namespace
