// How robot-sim cuts a program's output into terminal lines, tells its
// prompts and the ball finder's lines apart, and picks the operator's hint.
#include "sim/runner/terminal_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/clock/clock.h"
#include "sim/runner/hints.h"

namespace sim {
namespace {

using Lines = std::vector<std::string>;

TEST(LineCutter, PromptsWithoutLineEndsStandAlone) {
  const struct {
    Lines chunks;
    Lines lines;
  } cases[] = {
      // The camera check's count lands behind "waiting" in the same read.
      {{"waiting1\n"}, {"waiting", "1"}},
      {{"OK!!"}, {"OK!!"}},
      {{"wai", "ting"}, {"waiting"}},
      {{"OK!!\n", "next\n"}, {"OK!!", "next"}},
      {{"a\nb", "c\n\n"}, {"a", "bc", ""}},
  };
  for (const auto& c : cases) {
    LineCutter cut;
    Lines got;
    for (const auto& chunk : c.chunks)
      for (const auto& line : cut.add(chunk, 0)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.chunks.front();
    EXPECT_FALSE(cut.overdue(10, 0.3)) << "nothing left: " << c.chunks.front();
  }
}

TEST(LineCutter, PartLineIsHeldThenHandedOver) {
  LineCutter cut;
  EXPECT_TRUE(cut.add("0x", 1.0).empty());
  EXPECT_FALSE(cut.overdue(1.2, 0.3));
  EXPECT_EQ(cut.overdue(1.4, 0.3), "0x");
  // What follows starts a line of its own.
  EXPECT_EQ(cut.add("1f\n", 2.0), Lines{"1f"});
  // The wait counts from when the part began, not from its last piece.
  cut.add("ab", 3.0);
  cut.add("c", 3.25);
  EXPECT_EQ(cut.overdue(3.4, 0.3), "abc");
}

TEST(TerminalLines, BallFinderLinesAndPrompts) {
  for (const char* line :
       {"1", " 1", "white rate = 0.000000[%]", "lsl=0 \t lsr=0 \t rsl=0 \t rsr=0 \t",
        "ボールが見つからないよ!!", "怪盗の向きは  2 の方向だよ!!",
        "******this camera is not working!******1"})
    EXPECT_TRUE(is_vision_line(line)) << line;
  for (const char* line : {"", "waiting", "OK!!", "left motor : success", "t 1", "12a"})
    EXPECT_FALSE(is_vision_line(line)) << line;
}

// The hint in force follows who takes the next line: a reading thread's hint
// outlives later prompts of others; when nobody reads, only the last
// prompt's own hint holds.
TEST(Hints, FollowWhoReadsTheNextLine) {
  const std::string calibration = "キャリブレーションスタート";
  const struct {
    Lines shown;
    Reader next;
    const char* hint;  // its start; null: none
  } cases[] = {
      {{}, Reader::Main, nullptr},
      {{"right motor : success"}, Reader::Main, nullptr},
      {{calibration}, Reader::Main, "press Enter: the program's main thread reads this line"},
      {{calibration}, Reader::Other, "press Enter to end the compass calibration"},
      {{calibration}, Reader::Nobody, nullptr},
      {{calibration, "waiting"}, Reader::Other, "press Enter to end the compass calibration"},
      {{calibration, "waiting"}, Reader::Nobody, "wait for \"OK!!\""},
      {{calibration, "waiting", ""}, Reader::Nobody, "wait for \"OK!!\""},
      {{calibration, "waiting", "OK!!"}, Reader::Main, "press Enter to start the run"},
      {{calibration, "waiting", "OK!!"}, Reader::Nobody, nullptr},
      {{calibration}, Reader::Unknown, "press Enter twice"},
      {{calibration, "waiting"}, Reader::Unknown, "wait for \"OK!!\""},
      {{"[ERROR] end of input while waiting for the operator : not started"}, Reader::Unknown,
       nullptr},
  };
  for (const auto& c : cases) {
    HintChooser hints;
    for (const auto& line : c.shown) hints.shown(line);
    const char* hint = hints.now(c.next);
    std::string said = hint ? hint : "(none)";
    if (c.hint)
      EXPECT_EQ(said.rfind(c.hint, 0), 0u) << said << " after " << c.shown.size() << " lines";
    else
      EXPECT_EQ(hint, nullptr) << said << " after " << c.shown.size() << " lines";
  }
  // The next line goes to the thread whose wait began first.
  EXPECT_EQ(next_reader({}, true), Reader::Nobody);
  EXPECT_EQ(next_reader({}, false), Reader::Unknown);
  EXPECT_EQ(next_reader({{7, 7}, {7, 9}}, true), Reader::Main);
  EXPECT_EQ(next_reader({{7, 9}, {7, 7}}, true), Reader::Other);
}

TEST(TerminalLines, FitWidthCountsColumnsNotBytes) {
  const struct {
    std::string text;
    size_t columns;
    std::string fitted;
  } cases[] = {
      {"abcdef", 3, "abc"},     {"abc", 10, "abc"},
      {"キャリブ", 5, "キャ"},                             // two columns each, never half of one
      {"a\tb\rc", 10, "a b c"}, {"x\xE3\x82", 10, "x??"},  // a character cut short
  };
  for (const auto& c : cases) EXPECT_EQ(fit_width(c.text, c.columns), c.fitted) << c.text;
  EXPECT_EQ(shown_typing("go\n\x03\n"), "go<Enter>^C<Enter>");
}

}  // namespace
}  // namespace sim
