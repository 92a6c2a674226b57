// The terminal library: its escape sequences byte for byte, the terminal-size
// cache against a stand-in tput that counts its runs, and the key and echo
// functions on a real pseudo-terminal.
//
// Every case runs in a child process, so each starts with empty size caches
// and its own standard input and output.
#include "console/ui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Two separate channels back from the child: `out` holds the exact bytes the library wrote, while
// `report` carries values the body computed. Keeping them apart lets a test compare return values
// without disturbing the captured byte sequence.
struct ChildResult {
  std::string out;     // what the child wrote to standard output
  std::string report;  // what the body returned
};

// Rewinds first because parent and child share one file offset after the fork, so the child's
// writes leave it at the end of the data. Without the seek the parent would read nothing.
std::string read_all(int fd) {
  lseek(fd, 0, SEEK_SET);
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Runs `body` in a child whose standard output is captured; `stdin_fd`, when
// given, becomes its standard input (else /dev/null).
ChildResult in_child(const std::function<std::string()>& body, int stdin_fd = -1) {
  FILE* out = tmpfile();
  FILE* report = tmpfile();
  // Text still buffered in the parent would be copied by the fork, and the child's own flush would
  // then put it into the captured output.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // Not the terminal the tests were started from, if any.
    int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
    // The body sees the chosen input as descriptor 0, so library calls and direct tcgetattr(0,
    // ...) calls in a body both act on the pseudo-terminal when one is passed.
    dup2(in, 0);
    dup2(fileno(out), 1);
    std::string r = body();
    // _exit does not flush stdio buffers, so anything the body printed through stdout has to be
    // pushed into the capture file here.
    fflush(stdout);
    if (write(fileno(report), r.data(), r.size())) {
    }
    // Leaves without returning into the test: a plain return would let the child run the rest of
    // the case and its TearDown, removing directories the parent still uses.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A body that crashes or exits early fails the case here, yet whatever it wrote is still
  // collected, so the later comparisons show how far it got.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ChildResult res{read_all(fileno(out)), read_all(fileno(report))};
  fclose(out);
  fclose(report);
  return res;
}

// ---------------------------------------------------------------------------
// Fixed sequences

TEST(UiSequences, EveryFixedOperationWritesItsBytes) {
  const struct {
    const char* name;
    std::function<void()> op;
    const char* bytes;
  } cases[] = {
      {"normal font", [] { uiSetFont(normalFont); }, "\033[0m\033[30;47m"},
      {"bold white on black",
       [] {
         // The last two fields are added to 30 and 40: foreground 7 and background 0 give 37;40.
         // Each sequence starts with a reset, so attributes from an earlier font do not linger.
         uiSetFont({1, 0, 0, 7, 0});
       },
       "\033[0m\033[1m\033[37;40m"},
      {"all attributes",
       [] {
         uiSetFont({1, 1, 1, 2, 5});
       },
       "\033[0m\033[1m\033[4m\033[7m\033[32;45m"},
      {"underline only",
       [] {
         // An attribute field counts as on for a value other than 1 too: the 3 gives the same
         // \033[4m as the 1 in the case above.
         uiSetFont({0, 3, 0, 1, 6});
       },
       "\033[0m\033[4m\033[31;46m"},
      {"erase from SOL", uiEraseFromSOL, "\033[1K"},
      {"erase to EOL", uiEraseToEOL, "\033[0K"},
      {"erase from top", uiEraseFromTop, "\033[1J"},
      {"erase to bottom", uiEraseToBottom, "\033[0J"},
      {"erase line", uiEraseLine, "\033[0K\033[1K"},
      {"erase", uiErase, "\033[0J\033[1J"},
      {"clear", uiClear, "\033[0;0H\033[2J"},
      {"relative 0,0", [] { uiMoveRelative(0, 0); }, ""},
      {"relative -2,3", [] { uiMoveRelative(-2, 3); }, "\033[2A\033[3C"},
      {"relative 4,-7", [] { uiMoveRelative(4, -7); }, "\033[4B\033[7D"},
      {"relative 0,-1", [] { uiMoveRelative(0, -1); }, "\033[1D"},
      {"relative 5,0", [] { uiMoveRelative(5, 0); }, "\033[5B"},
      {"move -3,5", [] { uiMove(-3, 5); }, "\033[0;5H"},
      {"move 7,-1", [] { uiMove(7, -1); }, "\033[7;0H"},
      {"move 12,40", [] { uiMove(12, 40); }, "\033[12;40H"},
      {"cursor off", uiCursorOff, "\033[?25l"},
      {"cursor on", uiCursorOn, "\033[?25h"},
      {"reset (not a terminal)", uiReset, "\033[?25h\033[0m"},
  };
  for (const auto& c : cases) {
    // One child per entry, so the output compared belongs to a single operation. An operation that
    // should write nothing is checked against an empty string.
    auto r = in_child([&] {
      c.op();
      return std::string();
    });
    EXPECT_EQ(r.out, c.bytes) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Terminal size, from the stand-in tput

class UiSize : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and is
    // copied to dir_ only afterwards.
    char tmpl[] = "/tmp/ui_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    runs_ = dir_ + "/runs";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `body` with the stand-in first on PATH answering the given size
  // (an empty value: it prints nothing).
  ChildResult with_size(const std::string& cols, const std::string& lines,
                        const std::function<std::string()>& body) {
    // The environment is changed inside the child only, so sizes set for one case cannot leak into
    // the next or into the test process. `runs_` is a file on disk, so its record outlives the
    // child.
    return in_child([&] {
      std::string path = std::string(STAND_INS_DIR) + ":" + getenv("PATH");
      setenv("PATH", path.c_str(), 1);
      setenv("TPUT_RUNS", runs_.c_str(), 1);
      if (cols.empty())
        unsetenv("TPUT_COLS");
      else
        setenv("TPUT_COLS", cols.c_str(), 1);
      if (lines.empty())
        unsetenv("TPUT_LINES");
      else
        setenv("TPUT_LINES", lines.c_str(), 1);
      return body();
    });
  }
  // Read by the parent once the child has ended. If tput was never started the file does not exist
  // and the result is an empty string.
  std::string runs() const {
    std::ifstream f(runs_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  std::string dir_, runs_;
};

// The getters return the size minus one, so 80 by 24 gives 79 and 23. Aligned output first moves
// back by that maximum to reach the edge, then forward. Printing "abc" on the right moves 79 - 3 =
// 76 columns; centering 40 bytes moves (79 - 40) / 2 = 19. A forward distance of 0 writes no
// sequence, as the case of 79 bytes shows.
TEST_F(UiSize, AlignedMovesAndPrintsOnAnEightyByTwentyFourTerminal) {
  const std::string forty(40, 'x'), hundred(100, 'y');
  const struct {
    const char* name;
    std::function<void()> op;
    std::string bytes;
  } cases[] = {
      {"move cols 20", [] { uiMoveCols(20); }, "\033[79D\033[20C"},
      {"move cols 0", [] { uiMoveCols(0); }, "\033[79D"},
      {"move cols -4", [] { uiMoveCols(-4); }, "\033[79D\033[4D"},
      {"move lines 3", [] { uiMoveLines(3); }, "\033[23A\033[3B"},
      {"print left", [] { uiPrintLeft("abc"); }, "\033[79Dabc"},
      {"print right", [] { uiPrintRight("abc"); }, "\033[79D\033[76Cabc"},
      {"center 40 bytes", [&] { uiPrintCenter(forty.c_str()); }, "\033[79D\033[19C" + forty},
      {"center with a line end", [] { uiPrintCenter("[ Press any key to start ]\n"); },
       "\033[79D\033[26C[ Press any key to start ]\n"},
      // 79 - 100 halved as an unsigned 32-bit number.
      {"center wider than the screen", [&] { uiPrintCenter(hundred.c_str()); },
       "\033[79D\033[2147483637C" + hundred},
      {"center of 79 bytes", [] { uiPrintCenter(std::string(79, 'z').c_str()); },
       "\033[79D" + std::string(79, 'z')},
  };
  for (const auto& c : cases) {
    // Both sizes are queried before the operation, so the report proves which limits its bytes
    // were computed from.
    auto r = with_size("80", "24", [&] {
      char got[64];
      snprintf(got, sizeof got, "%d %d", uiGetMaxCols(), uiGetMaxLines());
      c.op();
      return std::string(got);
    });
    EXPECT_EQ(r.report, "79 23") << c.name;
    EXPECT_EQ(r.out, c.bytes) << c.name;
  }
}

// Besides the four getter calls, uiMoveCols and uiPrintCenter also need the column count. They run
// between the queries so that the log would show a second "cols" line if either bypassed the
// cache.
TEST_F(UiSize, TwoQueriesWithinASecondStartTputOnce) {
  auto r = with_size("100", "30", [] {
    std::string got;
    got += std::to_string(uiGetMaxCols()) + " ";
    got += std::to_string(uiGetMaxCols()) + " ";
    uiMoveCols(5);
    uiPrintCenter("ab");
    got += std::to_string(uiGetMaxLines()) + " ";
    got += std::to_string(uiGetMaxLines());
    return got;
  });
  EXPECT_EQ(r.report, "99 99 29 29");
  // One run per dimension, each cached on its own.
  EXPECT_EQ(runs(), "cols\nlines\n");
}

TEST_F(UiSize, SizeIsAskedAgainAfterASecond) {
  auto r = with_size("80", "24", [&] {
    std::string got = std::to_string(uiGetMaxCols()) + " ";
    // The terminal is resized; the cache still answers until a second passed.
    setenv("TPUT_COLS", "132", 1);
    got += std::to_string(uiGetMaxCols()) + " ";
    // Slightly more than the one second for which an answer stays valid. The third query must
    // start tput again and get 132 - 1 = 131; the fourth is answered from the renewed cache.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    got += std::to_string(uiGetMaxCols()) + " ";
    got += std::to_string(uiGetMaxCols());
    return got;
  });
  EXPECT_EQ(r.report, "79 79 131 131");
  EXPECT_EQ(runs(), "cols\ncols\n");
}

TEST_F(UiSize, UnknownSizeMovesNothingAndPrintsInPlace) {
  auto r = with_size("", "", [] {
    std::string got = std::to_string(uiGetMaxCols()) + " ";
    got += std::to_string(uiGetMaxLines());
    uiMoveCols(20);
    uiMoveLines(3);
    uiPrintLeft("L");
    uiPrintCenter("C");
    uiPrintRight("R");
    return got;
  });
  // -1 stands for an unknown size, distinct from the 0 of a one-column terminal. With it the
  // aligned prints skip their cursor moves and write just their text, hence "LCR" in call order.
  EXPECT_EQ(r.report, "-1 -1");
  EXPECT_EQ(r.out, "LCR");
  // Nothing printed is a completed query: cached like any other.
  EXPECT_EQ(runs(), "cols\nlines\n");
}

TEST_F(UiSize, ANonNumberOrASingleColumnMovesNothing) {
  for (const char* cols : {"abc", "1"}) {
    // Text that is no number gives -1 and a single column gives 1 - 1 = 0. Neither leaves room to
    // move, so uiMoveCols(3) must stay silent for both.
    auto r = with_size(cols, "", [] {
      std::string got = std::to_string(uiGetMaxCols());
      uiMoveCols(3);
      return got;
    });
    EXPECT_EQ(r.report, std::string(cols) == "1" ? "0" : "-1") << cols;
    EXPECT_EQ(r.out, "") << cols;
  }
}

// ---------------------------------------------------------------------------
// Keys and echo on a pseudo-terminal

class UiTerminal : public ::testing::Test {
 protected:
  // A fresh pseudo-terminal must start in canonical mode with echo: type() waits for the echo, and
  // the checks that settings were restored compare against this state.
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    ASSERT_TRUE(t.c_lflag & ICANON);
    ASSERT_TRUE(t.c_lflag & ECHO);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  // Types `keys` and waits until the line discipline has taken them in,
  // which it shows by echoing `echo`.
  void type(const std::string& keys, const std::string& echo) {
    // Writing to the master side acts as the keyboard; the characters become input on the slave,
    // which the child reads as its standard input.
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The echo may arrive in pieces, so it is gathered until the whole text is found. The short
    // poll timeout lets the deadline be checked even when nothing arrives.
    while (seen.find(echo) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "echo so far: " << seen;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) == 1) {
        char buf[256];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
      }
    }
  }
  // Line settings belong to the terminal and not to a process, so the parent can see here what the
  // child left behind.
  termios settings() {
    termios t;
    tcgetattr(slave_, &t);
    return t;
  }
  int pending_input() {
    // Stays -1 if the ioctl fails, so a failure cannot pass for an empty queue.
    int n = -1;
    ioctl(slave_, FIONREAD, &n);
    return n;
  }

  int master_ = -1, slave_ = -1;
};

TEST_F(UiTerminal, GetKeyReturnsAtOnceWhenNoKeyIsWaiting) {
  auto r = in_child([] { return std::to_string(uiGetKey()); }, slave_);
  EXPECT_EQ(r.report, "-1");
  // The canonical line settings are back.
  EXPECT_TRUE(settings().c_lflag & ICANON);
  EXPECT_TRUE(settings().c_lflag & ECHO);
}

TEST_F(UiTerminal, CursorKeyYieldsEscapeAndTheRestIsDiscarded) {
  // The cursor key sends three bytes, ESC [ A. The terminal echoes the control character ESC as
  // ^[, so the text to wait for is "^[[A".
  type("\033[A", "^[[A");
  auto r = in_child(
      [] {
        int first = uiGetKey();
        int second = uiGetKey();
        return std::to_string(first) + " " + std::to_string(second);
      },
      slave_);
  // 27 is ESC. If the other two bytes had stayed queued, the second call would return 91 for '['
  // instead of -1.
  EXPECT_EQ(r.report, "27 -1");
  EXPECT_TRUE(settings().c_lflag & ICANON);
  EXPECT_EQ(pending_input(), 0);
}

TEST_F(UiTerminal, KeysAboveSevenBitsComeBackUnsigned) {
  // 0xE9 is 233 as an unsigned byte but -23 as a signed char, which a caller testing for negative
  // results would mistake for no key.
  type("\xE9", "\xE9");
  auto r = in_child([] { return std::to_string(uiGetKey()); }, slave_);
  EXPECT_EQ(r.report, "233");
}

TEST_F(UiTerminal, EchoSwitchesTouchOnlyEcho) {
  auto r = in_child(
      [] {
        termios t;
        std::string got;
        uiEchoOff();
        // Read inside the child between the two switches, since the parent could only see the
        // final state.
        tcgetattr(0, &t);
        got += (t.c_lflag & ECHO) ? "echo " : "noecho ";
        got += (t.c_lflag & ICANON) ? "icanon " : "-icanon ";
        uiEchoOn();
        tcgetattr(0, &t);
        got += (t.c_lflag & ECHO) ? "echo " : "noecho ";
        got += (t.c_lflag & ICANON) ? "icanon" : "-icanon";
        return got;
      },
      slave_);
  EXPECT_EQ(r.report, "noecho icanon echo icanon");
  // The switches work through the terminal settings alone and send no escape sequence.
  EXPECT_EQ(r.out, "");
}

TEST_F(UiTerminal, ResetRestoresCanonicalEchoAndDropsPendingInput) {
  termios raw = settings();
  // Both flags are cleared so that uiReset has something to restore. Without canonical mode the
  // three letters count as input at once, with no line end needed.
  raw.c_lflag &= ~(ICANON | ECHO);
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
  ASSERT_EQ(write(master_, "abc", 3), 3);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // With echo off, type() has nothing to wait for, so the queue length shows when the letters have
  // arrived. Starting the child earlier could let them come in after the reset had dropped the
  // queue.
  while (pending_input() != 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto r = in_child(
      [] {
        uiReset();
        return std::string();
      },
      slave_);
  EXPECT_EQ(r.out, "\033[?25h\033[0m");
  EXPECT_TRUE(settings().c_lflag & ICANON);
  EXPECT_TRUE(settings().c_lflag & ECHO);
  EXPECT_EQ(pending_input(), 0);
}

}  // namespace
