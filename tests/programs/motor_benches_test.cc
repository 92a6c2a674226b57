// The three motor benches, run unchanged in the sandbox against two emulated
// controllers.
#include <gtest/gtest.h>

#include <string>

#include "sim/devices/motor_controller.h"
#include "sim/sandbox/sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::MotorController;

// Each test attaches emulated controllers to a sandbox, runs a bench to its end and compares the
// exit status, the printed text and what the controllers recorded. interleaved() merges both
// recordings by time, so the order between the two motors can be checked as well. Tests with
// several cases build their own controllers and sandbox inside the loop, so opens and requests are
// counted from zero for each run. A control request carries the speed as one byte, so control(-56)
// and control(200) give the same bytes.
Bytes control(int speed) {
  return {0x01, static_cast<uint8_t>(speed), 50, 3};
}
const Bytes kStart{0x04}, kStop{0x08};

class MotorBench : public ::testing::Test {
 protected:
  void attach_both() {
    box.attach("/dev/kebO0", left);
    box.attach("/dev/kebO1", right);
  }
  // The requests of both controllers in the order they were taken.
  std::vector<std::pair<char, Bytes>> interleaved() const {
    std::vector<std::pair<int64_t, std::pair<char, Bytes>>> all;
    for (const auto& e : left.exchanges()) all.push_back({e.t_us, {'0', e.request}});
    for (const auto& e : right.exchanges()) all.push_back({e.t_us, {'1', e.request}});
    // Only the times are compared, so two requests stamped with the same microsecond may come out
    // in either order.
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<std::pair<char, Bytes>> out;
    for (auto& a : all) out.push_back(a.second);
    return out;
  }

  // Members are destroyed in reverse order, so the sandbox goes before the controllers attached to
  // it.
  MotorController left{"kebO0"}, right{"kebO1"};
  sim::Sandbox box;
};

const char kOpened[] = "opening device...\nend\nstarting...\n";
const char kClosed[] = "end\nclosing device...\nend\nFinish!!\n";

TEST_F(MotorBench, StopBenchStartsSendsZeroAndStopsBoth) {
  attach_both();
  auto r = box.run("stop_bench");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("spl=0, spr=0\n") + kOpened + kClosed);
  EXPECT_EQ(r.err, "");
  // Start, zero speed and stop must each reach the left controller before the right one, which two
  // separate recordings could not show.
  EXPECT_EQ(interleaved(), (std::vector<std::pair<char, Bytes>>{{'0', kStart},
                                                                {'1', kStart},
                                                                {'0', control(0)},
                                                                {'1', control(0)},
                                                                {'0', kStop},
                                                                {'1', kStop}}));
}

TEST_F(MotorBench, PrimeBenchAlternatesEightControlRequests) {
  attach_both();
  auto r = box.run("motor_prime_bench");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kOpened) + kClosed);
  std::vector<std::pair<char, Bytes>> want{{'0', kStart}, {'1', kStart}};
  for (int i = 0; i < 4; ++i) {
    want.push_back({'0', control(0)});
    want.push_back({'1', control(0)});
  }
  want.push_back({'0', kStop});
  want.push_back({'1', kStop});
  EXPECT_EQ(interleaved(), want);
  // Four rounds of two 50 ms pauses lie between the first and last control.
  auto l = left.exchanges(), rr = right.exchanges();
  // Index 0 is the start request, so l[1] is the first control and rr[4] the last. Eight controls
  // have seven gaps between them: 7 x 50 ms = 350000 us.
  EXPECT_GE(rr[4].t_us - l[1].t_us, 350000);
}

TEST_F(MotorBench, FirstDeviceThatCannotBeOpenedIsExplained) {
  const struct {
    const char* name;
    void (sim::Sandbox::*prepare)(const std::string&);
    const char* why;
  } cases[] = {
      {"missing", nullptr, "no such file\n"},
      {"unopenable", &sim::Sandbox::make_unopenable, "permission\n"},
      {"not a device", &sim::Sandbox::make_broken, "other\n"},
  };
  for (const auto& c : cases) {
    MotorController right_only{"kebO1"};
    sim::Sandbox b;
    // A null prepare leaves /dev/kebO0 unattached, which is the "missing" case. The printed reason
    // differs between the cases, while the status and the error line stay the same.
    if (c.prepare) (b.*c.prepare)("/dev/kebO0");
    b.attach("/dev/kebO1", right_only);
    auto r = b.run("stop_bench");
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_EQ(r.out, std::string("spl=0, spr=0\nopening device...\n") + c.why) << c.name;
    EXPECT_EQ(r.err, "fd1 open error\n") << c.name;
    EXPECT_EQ(right_only.opens(), 0) << c.name;
  }
}

TEST_F(MotorBench, SecondDeviceUnopenableClosesTheFirstAgain) {
  for (const char* program : {"stop_bench", "motor_prime_bench"}) {
    MotorController first{"kebO0"};
    sim::Sandbox b;
    b.attach("/dev/kebO0", first);
    b.make_unopenable("/dev/kebO1");
    b.record_fds_at_exit(true);
    auto r = b.run(program);
    EXPECT_EQ(r.status, 255) << program;
    EXPECT_EQ(r.err, "fd2 open error\n") << program;
    EXPECT_TRUE(first.wait_closes(1)) << program;
    EXPECT_EQ(first.opens(), 1) << program;
    EXPECT_TRUE(first.requests().empty()) << program;
    // A process loses its descriptors at exit anyway, so a recorded close does not prove that the
    // bench did it. The list taken at exit must not hold the device either.
    for (const auto& f : r.open_at_exit) EXPECT_NE(f, "/dev/kebO0") << program;
  }
}

// The speed goes out as one signed byte while the output repeats the typed digits: 200 is printed
// as 200 but sent as 200 - 256 = -56.
TEST_F(MotorBench, MotorBenchRunsTheChosenMotorAtTheTypedSpeed) {
  const struct {
    const char* answers;
    bool right_motor;
    int8_t speed;
    const char* opening;
  } cases[] = {
      {"r\n30\n", true, 30, "opening right m_deg\n"},
      {"l\n200\n", false, -56, "opening left m_deg \n"},
  };
  for (const auto& c : cases) {
    MotorController l{"kebO0"}, rr{"kebO1"};
    sim::Sandbox b;
    b.attach("/dev/kebO0", l);
    b.attach("/dev/kebO1", rr);
    b.input(c.answers);
    auto r = b.run("motor_bench");
    EXPECT_EQ(r.status, 0) << c.answers;
    std::string want = "set motor m_deg: type l or r = riget speed = \n";
    // Cuts the speed out of the answers. The left case is 6 characters long with its newlines, so
    // 6 - 3 = 3 characters from position 2 give 200. This relies on a one-letter motor answer and
    // a final newline.
    want += std::string("m_deg=") + c.answers[0] +
            ", speed=" + std::string(c.answers + 2, std::string(c.answers).size() - 3) + "\n";
    want += c.opening;
    want += "starting \n";
    for (int i = 1; i <= 49; ++i) want += "iterration = " + std::to_string(i) + "\n";
    want += "end\nclosing m_deg...\nend\nFinish!!\n";
    EXPECT_EQ(r.out, want);

    const MotorController& used = c.right_motor ? rr : l;
    const MotorController& idle = c.right_motor ? l : rr;
    std::vector<Bytes> wire{kStart};
    // One control for each of the 49 printed iterations; with start and stop that makes 51
    // requests.
    for (int i = 0; i < 49; ++i) wire.push_back(control(c.speed));
    wire.push_back(kStop);
    EXPECT_EQ(used.requests(), wire);
    EXPECT_EQ(idle.opens(), 0);
  }
}

// Empty input ends like a wrong letter, before the speed is asked for, and a bad speed ends one
// prompt later. In both situations neither device is opened.
TEST_F(MotorBench, MotorBenchRefusesAnUnknownMotorOrSpeed) {
  const struct {
    const char* answers;
    const char* out;
    const char* err;
  } cases[] = {
      {"x\n30\n", "set motor m_deg: type l or r = ", "\n[ERROR] motor must be l or r\n"},
      {"", "set motor m_deg: type l or r = ", "\n[ERROR] motor must be l or r\n"},
      {"r\nfast\n", "set motor m_deg: type l or r = riget speed = ",
       "\n[ERROR] speed must be a whole number\n"},
  };
  for (const auto& c : cases) {
    MotorController l{"kebO0"}, rr{"kebO1"};
    sim::Sandbox b;
    b.attach("/dev/kebO0", l);
    b.attach("/dev/kebO1", rr);
    b.input(c.answers);
    auto r = b.run("motor_bench");
    EXPECT_EQ(r.status, 255) << c.answers;
    EXPECT_EQ(r.out, c.out) << c.answers;
    EXPECT_EQ(r.err, c.err) << c.answers;
    EXPECT_EQ(l.opens() + rr.opens(), 0) << c.answers;
  }
}

TEST_F(MotorBench, FailingControllerIsReportedAndTheBenchCarriesOn) {
  attach_both();
  left.set_fault(MotorController::Fault::WrongCode);
  auto r = box.run("stop_bench");
  EXPECT_EQ(r.status, 0);
  // One line for each of the left controller's three requests: start, control and stop. The right
  // one still gets all three of its own.
  EXPECT_EQ(r.err,
            "ReqCode: Invalid request code\nReqCode: Invalid request code\n"
            "ReqCode: Invalid request code\n");
  EXPECT_EQ(right.requests().size(), 3u);
}

}  // namespace
