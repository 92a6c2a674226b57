// The I2C board console, run unchanged in the sandbox on a real terminal of a
// set size against the emulated board: keys typed in, the screen read back,
// the exchanges on the board's line and the exit status judged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/devices/i2c_board.h"
#include "sim/devices/register_device.h"
#include "sim/sandbox/sandbox.h"
#include "tests/programs/terminal.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using sim::I2cBoard;

const char kStart[] = "[ Press any key to start ]";
const char kFinish[] = "Press any key to finish";
// The texts must equal what the console prints, as they are compared with whole screen lines.
// Their lengths also fix the expected columns: 38 characters here, 26 in kStart, 23 in kFinish.
const char kTitle[] = "KEBO7702 I2C Master Board Test Program";

// A labelled line as the screen shows it: the label, then column 20.
std::string row(const std::string& label, const std::string& rest) {
  // The size check comes first because 20 - label.size() is unsigned and would wrap to a huge
  // count for a longer label. "Data size" has 9 characters and so gets 11 spaces; a label of 20 or
  // more gets none.
  return label + std::string(label.size() < 20 ? 20 - label.size() : 0, ' ') + rest;
}

const std::string kChoice = row("Read / Write [r/w]", "?");
const std::string kSize = row("Data size", "? 0x");
// Spelled as the console prints it. Correcting the word here alone would leave every wait for this
// prompt without a match.
const std::string kContinue = row("Countniue [y/n]", "?");

std::string write_prompt(int i) {
  char label[32];
  // Index 0 gives "Write data [0x00]", 17 characters, so row() adds three spaces. Two digits keep
  // the width the same up to index 0xFF.
  snprintf(label, sizeof label, "Write data [0x%02X]", i);
  return row(label, "? 0x");
}

bool on_screen(const std::vector<std::string>& lines, const std::string& line) {
  // The whole line must match, so a row with the right label and another value does not count.
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// One console on a terminal, with a board at /dev/ttyUSB-KEBO0 holding a
// register device at 0x21; a second board can be attached.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each register gets a value of its own, so a read that starts at the wrong place or repeats a
    // byte shows up. Registers 0 to 3 hold 0x5A, 0x5B, 0x58, 0x59, and register 0xFE holds 0xA4.
    for (int i = 0; i < 256; ++i) device->set_register(static_cast<uint8_t>(i), i ^ 0x5A);
    // The device is plugged into the board, but the board is not yet attached to the sandbox. Each
    // test does that itself before the start, which lets the no-board tests use the same fixture.
    board.plug(0x21, device);
  }

  // Starts the console on a terminal of the given size; false when the
  // sandbox cannot make terminals here.
  bool start(int cols = 80, int lines = 24) {
    // term is null until this line, and the other helpers use it unchecked, so a test has to call
    // start() before them.
    term = std::make_unique<Terminal>(box, cols, lines);
    return term->start("i2c_board_console");
  }
  // Past the start screen with a key.
  void begin() {
    // ASSERT_TRUE returns from the function it stands in and needs a void one. ask() and at()
    // report with non-fatal checks instead and return a bool for the test to assert.
    ASSERT_TRUE(term->wait_for(kStart)) << term->screen();
    term->type(" ");
  }
  // Answers `prompt` once the console waits there.
  bool ask(const std::string& prompt, const std::string& answer) {
    // Waiting first keeps the answer from reaching an earlier prompt. On a failure the screen is
    // printed, since it tells where the console stopped.
    if (!term->wait_for_prompt(prompt)) {
      ADD_FAILURE() << "no prompt \"" << prompt << "\" on:\n" << term->screen();
      return false;
    }
    term->answer(answer);
    return true;
  }
  // Waits like ask() but types nothing, so the test can look at the screen, add a fault or press a
  // control key while the console stands at the prompt.
  bool at(const std::string& prompt) {
    bool ok = term->wait_for_prompt(prompt);
    EXPECT_TRUE(ok) << "no prompt \"" << prompt << "\" on:\n" << term->screen();
    return ok;
  }
  // The finish screen, a key, and the exit status; the terminal must be
  // back in canonical mode with echo and show its cursor.
  int finish() {
    EXPECT_TRUE(term->wait_for(kFinish)) << term->screen();
    // Both copies are taken before the key that ends the program, so tests can still judge the
    // finish screen after finish() has returned.
    finish_screen = term->lines();
    finish_attributes = term->screen_with_attributes();
    EXPECT_FALSE(term->cursor_visible());
    term->type("q");
    // The tests expect 0 after an "n" at the continue prompt, 1 after an error or the end of
    // input, and 2 after an interrupt.
    int status = term->wait_exit();
    EXPECT_TRUE(term->cursor_visible_after_exit());
    std::string after = term->settings_after_exit();
    // The leading space matters: a setting that is switched off is written "-icanon", which "
    // icanon " does not match. The same holds for echo.
    EXPECT_NE(after.find(" icanon "), std::string::npos) << after;
    EXPECT_NE(after.find(" echo "), std::string::npos) << after;
    return status;
  }
  // The exchanges after the bus scan and the device open.
  std::vector<I2cBoard::Exchange> transfers() const {
    // The scan probes 128 addresses and opening the device adds one more probe, so the first
    // transfer has index 129. With 129 exchanges or fewer the result is empty, which also keeps
    // begin() + 129 in range.
    auto all = board.exchanges();
    return all.size() > 129 ? std::vector<I2cBoard::Exchange>(all.begin() + 129, all.end())
                            : std::vector<I2cBoard::Exchange>{};
  }

  I2cBoard board{"ttyUSB-KEBO0"};
  I2cBoard board1{"ttyUSB-KEBO1"};
  // Shared by the board and the test, so a test can change the device or read its registers while
  // the console uses it.
  std::shared_ptr<sim::RegisterDevice> device = std::make_shared<sim::RegisterDevice>();
  sim::Sandbox box;
  // Declared after box, so it is destroyed before the sandbox it was built on.
  std::unique_ptr<Terminal> term;
  std::vector<std::string> finish_screen;
  std::string finish_attributes;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on. With no arguments start() uses its 80 by 24
// default.
#define START_OR_SKIP(...) \
  if (!start(__VA_ARGS__)) GTEST_SKIP() << "no new terminals in an ordinary user's sandbox"

TEST_F(Console, StartScreenCentresTheTitleAndAnInterruptFinishesWithTwo) {
  // A size other than the default shows that positions follow the terminal. The title starts at
  // half the last column index less half its length: 99 / 2 - 38 / 2 = 49 - 19 = 30.
  START_OR_SKIP(100, 30);
  ASSERT_TRUE(term->wait_for(kStart)) << term->screen();
  auto lines = term->lines();
  // Half the last line index (29 / 2) is the title bar's first line.
  EXPECT_EQ(lines[14], std::string(30, ' ') + kTitle);
  EXPECT_EQ(lines[17], std::string(36, ' ') + kStart);
  term->press("C-c");
  EXPECT_EQ(finish(), 2);
  // The finish text is on the last line, index 29 of 30. Its bar starts at column 34 and has four
  // spaces before the text, hence 34 + 4.
  EXPECT_EQ(finish_screen[29], std::string(34 + 4, ' ') + kFinish);
}

TEST_F(Console, NoBoardIsAnErrorWithStatusOne) {
  START_OR_SKIP();
  begin();
  ASSERT_TRUE(term->wait_for(kFinish)) << term->screen();
  auto lines = term->lines();
  // Once past the start screen the title stands at the top. On 80 columns it starts at 79 / 2 - 38
  // / 2 = 39 - 19 = 20.
  EXPECT_EQ(lines[1], std::string(20, ' ') + kTitle);
  EXPECT_EQ(lines[4], row("I2C bus list", ": ERROR"));
  EXPECT_EQ(lines[5], "ERROR: main(test_i2c.cc:110): No I2C bus");
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(finish_screen[23], std::string(24 + 4, ' ') + kFinish);
}

// Keys that a terminal in line mode would keep to itself (erase, kill-line)
// count as any key, and a key pressed is not shown.
TEST_F(Console, EveryKeyCountsAndNoneIsShown) {
  START_OR_SKIP();
  ASSERT_TRUE(term->wait_for(kStart)) << term->screen();
  term->press("BSpace");
  // No board is attached, so one key leads straight from the start screen to the finish screen. It
  // also keeps every "0x" off the screen, so the search for a typed 'x' below can only find an
  // echo.
  ASSERT_TRUE(term->wait_for(kFinish)) << term->screen();
  term->type("x");
  EXPECT_EQ(term->wait_exit(), 1);
  for (const auto& line : term->lines()) EXPECT_EQ(line.find('x'), std::string::npos) << line;

  // The first console has ended, so the kill-line key needs a new run. Terminals are known to work
  // by now, hence an assertion instead of a skip.
  sim::Sandbox again;
  Terminal t(again, 80, 24);
  ASSERT_TRUE(t.start("i2c_board_console"));
  ASSERT_TRUE(t.wait_for(kStart)) << t.screen();
  t.press("C-u");
  ASSERT_TRUE(t.wait_for(kFinish)) << t.screen();
  t.press("C-u");
  EXPECT_EQ(t.wait_exit(), 1);
}

TEST_F(Console, BoardWithoutDevicesIsAnErrorWithStatusOne) {
  board.unplug(0x21);
  box.attach("/dev/ttyUSB-KEBO0", board);
  START_OR_SKIP();
  begin();
  ASSERT_TRUE(term->wait_for(kFinish)) << term->screen();
  auto lines = term->lines();
  EXPECT_EQ(lines[4], row("I2C bus list", ": /dev/ttyUSB-KEBO0"));
  EXPECT_EQ(lines[5], row("I2C bus open", ": OK"));
  EXPECT_EQ(lines[6], row("I2C device list", ": ERROR"));
  EXPECT_EQ(lines[7], "ERROR: main(test_i2c.cc:154): ERROR: No Device");
  EXPECT_EQ(finish(), 1);
  // Only the scan reached the line: with no device found there is no open and so no 129th
  // exchange.
  EXPECT_EQ(board.exchanges().size(), 128u);
}

TEST_F(Console, OneBoardAndOneDeviceAsksNothingBeforeReadsAndWrites) {
  box.attach("/dev/ttyUSB-KEBO0", board);
  START_OR_SKIP();
  begin();
  ASSERT_TRUE(at(kChoice));
  auto lines = term->lines();
  // Cut to the title, the two chosen paths and the first prompt. Comparing all eight lines at once
  // also proves that no question about board or device came in between.
  lines.resize(8);
  EXPECT_EQ(lines, (std::vector<std::string>{"", std::string(20, ' ') + kTitle, "", "",
                                             row("I2C bus", ": /dev/ttyUSB-KEBO0"),
                                             row("I2C device", ": 0x21"), "", kChoice}));
  // The scan probed every address once, then the device was opened.
  auto scan = board.exchanges();
  ASSERT_EQ(scan.size(), 129u);
  for (int a = 0; a < 129; ++a) {
    EXPECT_EQ(scan[a].address, a < 128 ? a : 0x21) << a;
    EXPECT_FALSE(scan[a].read) << a;
    EXPECT_EQ(scan[a].length, 0) << a;
  }

  ASSERT_TRUE(ask(kChoice, "r"));
  ASSERT_TRUE(ask(kSize, "4"));
  ASSERT_TRUE(at(kContinue));
  lines = term->lines();
  for (const auto& want :
       {row("Read data [0x00]", ": 0x5A"), row("Read data [0x01]", ": 0x5B"),
        row("Read data [0x02]", ": 0x58"), row("Read data [0x03]", ": 0x59"), row("Read", ": OK")})
    EXPECT_TRUE(on_screen(lines, want)) << want << "\n" << term->screen();

  ASSERT_TRUE(ask(kContinue, "y"));
  ASSERT_TRUE(ask(kChoice, "w"));
  ASSERT_TRUE(ask(kSize, "3"));
  // The three answers cover one digit, two digits, and a lower-case number with its own 0x prefix.
  // They must arrive as 0x02, 0xAB and 0xCD.
  ASSERT_TRUE(ask(write_prompt(0), "2"));
  ASSERT_TRUE(ask(write_prompt(1), "AB"));
  ASSERT_TRUE(ask(write_prompt(2), "0xcd"));
  ASSERT_TRUE(at(kContinue));
  EXPECT_TRUE(on_screen(term->lines(), row("Write", ": OK"))) << term->screen();

  ASSERT_TRUE(ask(kContinue, "y"));
  // Neither r nor w: the console reports it and goes on to the continue prompt without a transfer,
  // which the count of two exchanges below confirms.
  ASSERT_TRUE(ask(kChoice, "x"));
  ASSERT_TRUE(at(kContinue));
  EXPECT_TRUE(on_screen(term->lines(), "ERROR: main(test_i2c.cc:237): Invalid input"))
      << term->screen();

  ASSERT_TRUE(ask(kContinue, "n"));
  ASSERT_TRUE(term->wait_for(kFinish));
  lines = term->lines();
  EXPECT_TRUE(on_screen(lines, row("I2C device close", ": OK"))) << term->screen();
  EXPECT_TRUE(on_screen(lines, row("I2C bus close", ": OK"))) << term->screen();
  EXPECT_EQ(finish(), 0);

  auto t = transfers();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(t[0].read);
  EXPECT_EQ(t[0].address, 0x21);
  EXPECT_EQ(t[0].length, 4);
  EXPECT_EQ(t[0].data, (Bytes{0x5A, 0x5B, 0x58, 0x59}));
  EXPECT_FALSE(t[1].read);
  EXPECT_EQ(t[1].length, 3);
  EXPECT_EQ(t[1].data, (Bytes{0x02, 0xAB, 0xCD}));
  EXPECT_EQ(t[1].count, 3);
  // The first byte written, 0x02, selects the register; the bytes after it are stored from there
  // on, 0xAB in register 2 and 0xCD in register 3.
  EXPECT_EQ(device->get_register(2), 0xAB);
  EXPECT_EQ(device->get_register(3), 0xCD);
}

TEST_F(Console, TypedSizeKeepsItsLowEightBits) {
  const struct {
    const char* typed;
    // 0x100 & 0xFF is 0, and 0x1FF & 0xFF is 255, the longest read possible. Zero, typed or left
    // over, is a valid size.
    int length;
  } cases[] = {{"0", 0}, {"100", 0}, {"1FF", 255}};
  for (const auto& c : cases) {
    I2cBoard b{"ttyUSB-KEBO0"};
    b.plug(0x21, device);
    sim::Sandbox sandbox;
    sandbox.attach("/dev/ttyUSB-KEBO0", b);
    Terminal t(sandbox, 80, 24);
    if (!t.start("i2c_board_console")) GTEST_SKIP() << "no new terminals here";
    ASSERT_TRUE(t.wait_for(kStart)) << t.screen();
    t.type(" ");
    ASSERT_TRUE(t.wait_for_prompt(kChoice)) << t.screen();
    t.answer("r");
    ASSERT_TRUE(t.wait_for_prompt(kSize)) << t.screen();
    t.answer(c.typed);
    ASSERT_TRUE(t.wait_for_prompt(kContinue)) << c.typed << "\n" << t.screen();
    auto lines = t.lines();
    while (lines.back().empty()) lines.pop_back();
    // Rows are counted from the bottom because 255 data rows scroll the top of a 24-line screen
    // away. Above "Read : OK" comes the last data row, index 0xFE, or the size prompt itself when
    // nothing was read.
    size_t n = lines.size();
    EXPECT_EQ(lines[n - 3], row("Read", ": OK")) << c.typed;
    if (c.length == 0) {
      EXPECT_EQ(lines[n - 4], row("Data size", std::string("? 0x") + c.typed)) << c.typed;
    } else {
      EXPECT_EQ(lines[n - 4], row("Read data [0xFE]", ": 0xA4")) << c.typed;
      EXPECT_EQ(lines[n - 5], row("Read data [0xFD]", ": 0xA7")) << c.typed;
    }
    t.answer("n");
    ASSERT_TRUE(t.wait_for(kFinish)) << t.screen();
    t.type("q");
    EXPECT_EQ(t.wait_exit(), 0) << c.typed;
    auto all = b.exchanges();
    // Scan, open and one read make 130. A read of length 0 still goes out on the line as an
    // exchange of its own.
    ASSERT_EQ(all.size(), 130u) << c.typed;
    EXPECT_TRUE(all[129].read) << c.typed;
    EXPECT_EQ(all[129].length, c.length) << c.typed;
    EXPECT_EQ(all[129].data.size(), static_cast<size_t>(c.length)) << c.typed;
  }
}

TEST_F(Console, DeviceThatStopsAcknowledgingFailsTheReadOnly) {
  box.attach("/dev/ttyUSB-KEBO0", board);
  START_OR_SKIP();
  begin();
  ASSERT_TRUE(at(kChoice));
  // Added only once the first prompt is up. Earlier, the scan's or the open's probe of 0x21 would
  // have met the fault and the device would not have been opened.
  board.add_fault(I2cBoard::Fault::status(1).at(0x21));
  ASSERT_TRUE(ask(kChoice, "r"));
  ASSERT_TRUE(ask(kSize, "4"));
  ASSERT_TRUE(at(kContinue));
  auto lines = term->lines();
  EXPECT_TRUE(on_screen(lines, "ERROR: i2cRead(i2c.cc:678): I2C device give no response"))
      << term->screen();
  EXPECT_TRUE(on_screen(lines, row("Read", ": ERROR"))) << term->screen();
  // A failed read must show no data rows, not even old or zero bytes.
  EXPECT_EQ(term->screen().find("Read data"), std::string::npos);
  // The run goes on; the device answers again.
  ASSERT_TRUE(ask(kContinue, "y"));
  ASSERT_TRUE(ask(kChoice, "r"));
  ASSERT_TRUE(ask(kSize, "1"));
  ASSERT_TRUE(at(kContinue));
  EXPECT_TRUE(on_screen(term->lines(), row("Read data [0x00]", ": 0x5A"))) << term->screen();
  ASSERT_TRUE(ask(kContinue, "n"));
  EXPECT_EQ(finish(), 0);
  auto t = transfers();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].status, 1);
  EXPECT_TRUE(t[0].data.empty());
  // No acknowledge is no reason to reset the bus.
  EXPECT_TRUE(board.reopens().empty());
}

TEST_F(Console, PartialWriteIsShownAsAnError) {
  // The device takes two bytes of the three. The exchange still records all three as sent, while
  // its count says 2, and the console must judge the write by that count.
  device->set_accept_limit(2);
  box.attach("/dev/ttyUSB-KEBO0", board);
  START_OR_SKIP();
  begin();
  ASSERT_TRUE(ask(kChoice, "w"));
  ASSERT_TRUE(ask(kSize, "3"));
  ASSERT_TRUE(ask(write_prompt(0), "10"));
  ASSERT_TRUE(ask(write_prompt(1), "11"));
  ASSERT_TRUE(ask(write_prompt(2), "12"));
  ASSERT_TRUE(at(kContinue));
  auto lines = term->lines();
  EXPECT_TRUE(
      on_screen(lines, "ERROR: i2cWrite(i2c.cc:602): I2C device recieved only 2 Byte of 3 Byte"))
      << term->screen();
  EXPECT_TRUE(on_screen(lines, row("Write", ": ERROR"))) << term->screen();
  ASSERT_TRUE(ask(kContinue, "n"));
  // A failed transfer does not change the exit status: the run was ended by "n", so it is 0.
  EXPECT_EQ(finish(), 0);
  auto t = transfers();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].data, (Bytes{0x10, 0x11, 0x12}));
  EXPECT_EQ(t[0].count, 2);
}

TEST_F(Console, AddressTypedAs121OpensTheDeviceAt21AndShowsWhatWasTyped) {
  // A second device is needed to be asked for an address at all; a single one is taken without a
  // question.
  auto other = std::make_shared<sim::RegisterDevice>();
  board.plug(0x42, other);
  box.attach("/dev/ttyUSB-KEBO0", board);
  START_OR_SKIP();
  begin();
  const std::string prompt = row("I2C device address", "? 0x");
  ASSERT_TRUE(at(prompt));
  EXPECT_TRUE(on_screen(term->lines(), row("I2C device list", ": 0x21 0x42"))) << term->screen();
  term->answer("121");
  ASSERT_TRUE(at(kChoice));
  // The screen keeps the number as typed, while the line carries its low 8 bits: 0x121 & 0xFF =
  // 0x21.
  EXPECT_EQ(term->lines()[5], row("I2C device", ": 0x121"));
  ASSERT_TRUE(ask(kChoice, "r"));
  ASSERT_TRUE(ask(kSize, "1"));
  ASSERT_TRUE(ask(kContinue, "n"));
  EXPECT_EQ(finish(), 0);
  auto all = board.exchanges();
  ASSERT_EQ(all.size(), 130u);
  EXPECT_EQ(all[128].address, 0x21);  // the open's probe
  EXPECT_EQ(all[129].address, 0x21);
  EXPECT_TRUE(all[129].read);
}

TEST_F(Console, InterruptAtAPromptFinishesWithTwo) {
  box.attach("/dev/ttyUSB-KEBO0", board);
  START_OR_SKIP();
  begin();
  ASSERT_TRUE(ask(kChoice, "r"));
  ASSERT_TRUE(at(kSize));
  term->press("C-c");
  EXPECT_EQ(finish(), 2);
  EXPECT_EQ(finish_screen[23], std::string(28, ' ') + kFinish);
  // Bold white on red.
  EXPECT_NE(finish_attributes.find("\033[1m\033[37m\033[41m    Press any key to finish"),
            std::string::npos)
      << finish_attributes;
  // The choice "r" alone sends nothing; the read goes out only after a size has been given, so the
  // interrupt leaves the line untouched.
  EXPECT_EQ(transfers().size(), 0u);
}

TEST_F(Console, TwoBoardsAskForTheRestOfThePath) {
  const std::string prompt = row("I2C bus file", "? /dev/ttyUSB-KEBO");
  // A board whose path fills the 127 characters of the path buffer.
  const std::string longest(111, '1');
  // The fixed part "/dev/ttyUSB-KEBO" has 16 characters: 16 + 111 = 127 just fits, and one more
  // makes 128.
  const struct {
    const char* name;
    std::string typed;  // empty: end of input (Ctrl-D)
    bool opens;
  } cases[] = {
      {"second board", "1", true},
      {"path of 127 characters", longest, true},
      {"path of 128 characters", longest + "1", false},
      {"end of input", "", false},
  };
  for (const auto& c : cases) {
    I2cBoard b0{"ttyUSB-KEBO0"}, b1{"ttyUSB-KEBO1"};
    b0.plug(0x21, device);
    b1.plug(0x21, device);
    sim::Sandbox sandbox;
    sandbox.attach("/dev/ttyUSB-KEBO0", b0);
    // The board exists at the typed path even when that is too long, so the refusal comes from the
    // length and not from a missing file. With nothing typed it sits at suffix 1, to keep two
    // boards on the list.
    sandbox.attach("/dev/ttyUSB-KEBO" + (c.typed.empty() ? "1" : c.typed), b1);
    // Wide enough for the longest line, 20 columns of label, "? " and a path of 128 characters,
    // 150 in all. On 80 columns it would wrap and the whole-line comparisons would fail.
    Terminal t(sandbox, 200, 24);
    if (!t.start("i2c_board_console")) GTEST_SKIP() << "no new terminals here";
    ASSERT_TRUE(t.wait_for(kStart)) << t.screen();
    t.type(" ");
    ASSERT_TRUE(t.wait_for_prompt(prompt)) << c.name << "\n" << t.screen();
    if (c.typed.empty()) {
      t.press("C-d");
    } else {
      t.answer(c.typed);
    }
    if (c.opens) {
      ASSERT_TRUE(t.wait_for_prompt(kChoice)) << t.screen();
      EXPECT_EQ(t.lines()[4], row("I2C bus", ": /dev/ttyUSB-KEBO" + c.typed)) << c.name;
      t.press("C-d");  // end of input at a later prompt: status 1, no message
    }
    ASSERT_TRUE(t.wait_for(kFinish)) << c.name << "\n" << t.screen();
    auto lines = t.lines();
    if (c.opens) {
      EXPECT_EQ(b0.opens(), 0) << c.name;
      // Scan and open only, as the input ended before any transfer.
      EXPECT_EQ(b1.exchanges().size(), 129u) << c.name;
      EXPECT_EQ(t.screen().find("ERROR"), std::string::npos) << t.screen();
    } else {
      // Nothing opened; the answer's line end puts ERROR on a line of its own.
      EXPECT_TRUE(on_screen(lines, c.typed.empty() ? prompt + "ERROR" : "ERROR")) << c.name << "\n"
                                                                                  << t.screen();
      EXPECT_EQ(b0.opens() + b1.opens(), 0) << c.name;
    }
    // Only the path that is too long gets a message; the end of input leaves the bare ERROR.
    if (!c.typed.empty() && !c.opens) {
      EXPECT_TRUE(on_screen(lines, "ERROR: main(test_i2c.cc:120): I2C bus file name is too long"))
          << t.screen();
    }
    t.type("q");
    EXPECT_EQ(t.wait_exit(), 1) << c.name;
  }
}

TEST_F(Console, OneBoardIsUsedWhenItsPathFitsThePathBuffer) {
  const struct {
    std::string suffix;
    // The same limit as for a typed path, here for one found by the console: 16 + 111 = 127 fits,
    // 16 + 112 = 128 does not.
    bool fits;
  } cases[] = {{std::string(111, '7'), true}, {std::string(112, '7'), false}};
  for (const auto& c : cases) {
    I2cBoard b{"long"};
    b.plug(0x21, device);
    sim::Sandbox sandbox;
    sandbox.attach("/dev/ttyUSB-KEBO" + c.suffix, b);
    Terminal t(sandbox, 200, 24);
    if (!t.start("i2c_board_console")) GTEST_SKIP() << "no new terminals here";
    ASSERT_TRUE(t.wait_for(kStart)) << t.screen();
    t.type(" ");
    if (c.fits) {
      ASSERT_TRUE(t.wait_for_prompt(kChoice)) << t.screen();
      EXPECT_EQ(t.lines()[4], row("I2C bus", ": /dev/ttyUSB-KEBO" + c.suffix));
      t.press("C-d");
    }
    ASSERT_TRUE(t.wait_for(kFinish)) << t.screen();
    if (!c.fits) {
      auto lines = t.lines();
      // The board is still listed with its full path; the refusal follows before anything is
      // opened.
      EXPECT_EQ(lines[4], row("I2C bus list", ": /dev/ttyUSB-KEBO" + c.suffix));
      EXPECT_EQ(lines[5], "ERROR");
      EXPECT_EQ(lines[6], "ERROR: main(test_i2c.cc:120): I2C bus file name is too long");
      EXPECT_EQ(b.opens(), 0);
    }
    t.type("q");
    EXPECT_EQ(t.wait_exit(), 1);
  }
}

// Without a terminal and with standard input at its end, the waits for a key
// end instead of polling forever.
TEST(ConsoleWithoutTerminal, EndedInputEndsTheKeyWaits) {
  I2cBoard board{"ttyUSB-KEBO0"};
  board.plug(0x21, std::make_shared<sim::RegisterDevice>());
  sim::Sandbox box;
  box.attach("/dev/ttyUSB-KEBO0", board);
  // The limit turns an endless wait for a key into a failure, seen in timed_out.
  auto r = box.run("i2c_board_console", 30s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  // Reaching this prompt proves that the wait at the start screen ended. The prompt then meets the
  // end of input, which gives status 1, and the finish screen's wait must end as well.
  EXPECT_NE(r.out.find("Read / Write [r/w]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Press any key to finish"), std::string::npos) << r.out;
}

}  // namespace
