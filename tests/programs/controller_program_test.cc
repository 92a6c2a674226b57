// The older controller program in the sandbox against the emulated sensor
// board, both controllers and the contact board; and the working passage
// check (passway_obj) in a small program of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "sim/devices/contact_board.h"
#include "sim/devices/motor_controller.h"
#include "sim/devices/ultrasonic_board.h"
#include "sim/sandbox/sandbox.h"
#include "tests/motor_requests.h"

namespace {

using namespace motor_requests;
using namespace std::chrono_literals;

struct Devices {
  sim::UltrasonicBoard board;
  sim::MotorController left{"kebO0"}, right{"kebO1"};
  sim::ContactBoard contacts;

  void attach_all_but(sim::Sandbox& box, const std::string& missing) {
    if (missing != "/dev/ttyS0") box.attach("/dev/ttyS0", board);
    if (missing != "/dev/kebO0") box.attach("/dev/kebO0", left);
    if (missing != "/dev/kebO1") box.attach("/dev/kebO1", right);
    if (missing != "/dev/irs_ts_ws") box.attach("/dev/irs_ts_ws", contacts);
  }
  int opens() const { return board.opens() + left.opens() + right.opens() + contacts.opens(); }
};

TEST(ControllerProgram, StartsBothMotorsAndTakesOneUltrasonicPass) {
  Devices d;
  d.board.set_range_cm(1, 120);
  d.board.set_range_cm(2, 100);
  d.board.set_no_echo(3);
  sim::Sandbox box;
  d.attach_all_but(box, "");
  box.start("controller_program");
  ASSERT_TRUE(box.wait_for_output("uss12_diff = 20\n", 20s)) << box.output();
  // The controller thread runs on and on; the motors got their start only.
  ASSERT_TRUE(d.left.log().wait_until([&](const auto&) { return !d.left.requests().empty(); }, 5s));
  ASSERT_TRUE(
      d.right.log().wait_until([&](const auto&) { return !d.right.requests().empty(); }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(box.running());
  box.signal(SIGTERM);
  auto r = box.wait();

  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.out,
            "opening device...\nController thread create..\nUSS thread create..\n"
            "max_num=3\nuss all start  \nuss[1] = 120\nuss[2] = 100\nuss[3] = 99999\n"
            "uss12_diff = 20\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d.left.requests(), std::vector<Bytes>{kStart});
  EXPECT_EQ(d.right.requests(), std::vector<Bytes>{kStart});
  EXPECT_EQ(d.board.requests(), (std::vector<uint8_t>{1, 2, 3}));
  // The line is opened by the program, then once per request. The board
  // learns of opens a moment later, and two opens with no close between
  // (the program's own, then the first request's) can reach it as one.
  EXPECT_TRUE(d.board.wait_opens(3));
  EXPECT_GE(d.board.opens(), 3);
  EXPECT_LE(d.board.opens(), 4);
  EXPECT_TRUE(d.board.wait_closes(3));
  EXPECT_TRUE(d.contacts.wait_opens(1));
  EXPECT_EQ(d.contacts.opens(), 1);
}

TEST(ControllerProgram, FirstDeviceThatCannotBeOpenedEndsIt) {
  const struct {
    const char* device;
    bool unopenable;  // there but refused, else missing
    const char* out;
    const char* err;
    int opened;  // devices opened before
  } cases[] = {
      {"/dev/ttyS0", false, "no such file\n", "", 0},
      {"/dev/ttyS0", true, "", "", 0},
      {"/dev/kebO0", false, "no such file\n", "", 1},
      {"/dev/kebO0", true, "", "", 1},
      {"/dev/kebO1", false, "", "fd2 open error\n", 2},
      {"/dev/irs_ts_ws", true, "", "fd4 open error\n", 3},
  };
  for (const auto& c : cases) {
    Devices d;
    sim::Sandbox box;
    d.attach_all_but(box, c.device);
    if (c.unopenable) box.make_unopenable(c.device);
    auto r = box.run("controller_program");
    std::string what = std::string(c.device) + (c.unopenable ? " refused" : " missing");
    EXPECT_EQ(r.status, 255) << what;
    EXPECT_EQ(r.out, std::string("opening device...\n") + c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    // The devices before it were opened and nothing was sent to any.
    if (c.opened > 0) {
      EXPECT_TRUE(d.board.wait_opens(1)) << what;
    }
    if (c.opened > 1) {
      EXPECT_TRUE(d.left.wait_opens(1)) << what;
    }
    if (c.opened > 2) {
      EXPECT_TRUE(d.right.wait_opens(1)) << what;
    }
    EXPECT_EQ(d.opens(), c.opened) << what;
    EXPECT_TRUE(d.board.requests().empty() && d.left.requests().empty() &&
                d.right.requests().empty())
        << what;
  }
}

TEST(PassageCheck, NamesEachTouchingContactInOrderOnEveryPass) {
  const struct {
    const char* snapshot;  // bytes 8, 9, 10 are the left, centre, right contacts
    const char* pass;
  } cases[] = {
      {"000000000000", ""},
      {"000000000100", "TS_CENTER detected\n"},
      {"000000000010", "TS_RIGHT detected\n"},
      {"000000001000", "TS_LEFT detected\n"},
      {"000000001100", "TS_CENTER detected\nTS_LEFT detected\n"},
      {"000000001110", "TS_CENTER detected\nTS_RIGHT detected\nTS_LEFT detected\n"},
      // Contact 4 and the wall sensors are not looked at; only '1' touches.
      {"111111110x01", ""},
  };
  for (const auto& c : cases) {
    sim::ContactBoard board;
    board.set_snapshot(c.snapshot);
    sim::Sandbox box;
    box.attach("/dev/irs_ts_ws", board);
    auto r = box.run(PASSWAY_PROBE);
    EXPECT_EQ(r.status, 0) << c.snapshot;
    std::string pass = std::string("Start Area_Passway\n") + c.pass;
    EXPECT_EQ(r.out, pass + pass + pass) << c.snapshot;
  }
}

}  // namespace
