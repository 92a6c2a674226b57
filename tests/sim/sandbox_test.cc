// The sandbox itself: private /dev, working directory, scripted input,
// time-out and the record of descriptors left open.
#include "sim/sandbox/sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sim/devices/motor_controller.h"

namespace {

using namespace std::chrono_literals;

TEST(Sandbox, ProgramSeesOnlyThePrivateDev) {
  sim::MotorController motor{"kebO0"};
  sim::Sandbox box;
  box.attach("/dev/kebO0", motor);
  box.make_unopenable("/dev/kebO1");
  box.start("/bin/sh", {"-c", "ls /dev; echo x > /dev/null"});
  auto r = box.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "fd\nfull\nkebO0\nkebO1\nnull\nptmx\npts\nrandom\nshm\nstderr\nstdin\nstdout\ntty\n"
            "urandom\nzero\n");
}

TEST(Sandbox, WorkingDirectoryInputAndStatus) {
  sim::Sandbox box;
  box.write_file("course.csv", "1,2,3\n");
  box.input_after("ready\n", "first\n");
  box.input_after("got first", "second\n");
  box.start("/bin/sh", {"-c",
                        "cat course.csv; echo ready; read a; echo got $a; read b; echo got $b >&2; "
                        "echo done > out.txt; read c || exit 3"});
  auto r = box.wait();
  EXPECT_EQ(r.status, 3);  // input closed after the last step
  EXPECT_EQ(r.out, "1,2,3\nready\ngot first\n");
  EXPECT_EQ(r.err, "got second\n");
  EXPECT_EQ(box.read_file("out.txt"), "done\n");
}

TEST(Sandbox, TypingWhileTheProgramRuns) {
  sim::Sandbox box;
  box.keep_input_open();
  box.start("/bin/sh", {"-c", "echo ready; read a; echo got $a >&2; read b; echo got $b; exit 4"});
  ASSERT_TRUE(box.wait_for_output("ready\n"));
  EXPECT_TRUE(box.write_input("one\n"));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (box.combined_output().find("got one") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(box.write_input("two\n"));
  auto r = box.wait();
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(box.combined_output(), "ready\ngot one\ngot two\n");
  EXPECT_EQ(box.combined_output(6), "got one\ngot two\n");
  EXPECT_EQ(box.combined_output(100), "");
  EXPECT_FALSE(box.write_input("late\n")) << "standard input is closed once the program ended";
}

TEST(Sandbox, TimeOutKillsTheProgramAndWhatItStarted) {
  sim::Sandbox box;
  box.start("/bin/sh", {"-c", "sleep 30 & sleep 30"});
  auto r = box.wait(300ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.status, 128 + 9);
}

// A child that left the program's process group (setsid) keeps the output
// pipes open after the program has ended: the sandbox still comes back with
// the program's status instead of waiting for that child.
TEST(Sandbox, AChildThatLeftTheGroupHoldsNothingUp) {
  sim::Sandbox box;
  box.start("/bin/sh", {"-c",
                        "setsid sh -c 'echo $$ > escaped.pid; exec sleep 60' & "
                        "while [ ! -s escaped.pid ]; do sleep 0.01; done; echo started; exit 5"});
  auto r = box.wait(15s);
  pid_t escaped = std::atoi(box.read_file("escaped.pid").c_str());
  if (escaped > 0) kill(escaped, SIGKILL);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_GT(escaped, 0);
}

TEST(Sandbox, DeviceOpensClosesAndDescriptorsAtExit) {
  sim::MotorController a{"kebO0"}, b{"kebO1"};
  sim::Sandbox box;
  box.attach("/dev/kebO0", a);
  box.attach("/dev/kebO1", b);
  box.record_fds_at_exit(true);
  box.start("/bin/sh", {"-c", "exec 3<>/dev/kebO0 4<>/dev/kebO1; exec 3>&-; exit 0"});
  auto r = box.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(a.wait_closes(1));
  EXPECT_EQ(a.opens(), 1);
  EXPECT_EQ(a.closes(), 1);
  EXPECT_TRUE(b.wait_opens(1));
  EXPECT_NE(std::find(r.open_at_exit.begin(), r.open_at_exit.end(), "/dev/kebO1"),
            r.open_at_exit.end());
  EXPECT_EQ(std::find(r.open_at_exit.begin(), r.open_at_exit.end(), "/dev/kebO0"),
            r.open_at_exit.end());
}

TEST(Sandbox, UnplugWhileRunning) {
  sim::MotorController motor{"ttyUSB-KEBO0"};
  sim::Sandbox box;
  box.attach("/dev/ttyUSB-KEBO0", motor);
  box.input_after("first\n", "\n");
  box.start(
      "/bin/sh",
      {"-c",
       "ls /dev/ttyUSB-KEBO*; echo first; read x; ls /dev/ttyUSB-KEBO* 2>/dev/null; echo $?"});
  ASSERT_TRUE(box.wait_for_output("first\n"));
  box.remove("/dev/ttyUSB-KEBO0");
  auto r = box.wait();
  EXPECT_EQ(r.out, "/dev/ttyUSB-KEBO0\nfirst\n2\n");
}

TEST(Sandbox, RefusesPathsOutsideDev) {
  sim::Sandbox box;
  EXPECT_THROW(box.make_unopenable("/etc/passwd"), std::invalid_argument);
  EXPECT_THROW(box.make_unopenable("/dev/../etc"), std::invalid_argument);
}

// A program that cannot be run is refused by start(), and the sandbox then
// has no run to wait for: its end returns at once and leaves no folder.
TEST(Sandbox, AProgramThatCannotBeRunIsRefusedAndNothingWaits) {
  std::string root;
  {
    sim::Sandbox box;
    root = std::filesystem::path(box.workdir()).parent_path().string();
    EXPECT_THROW(box.start("/nonexistent/nosuch"), std::runtime_error);
    EXPECT_FALSE(box.running());
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

// Under AddressSanitizer every program run in the sandbox is checked for
// leaks when it ends, from its main thread or from a worker alike (a leak
// turns its status into the checker's 23); memory a waiting thread still
// holds is no leak. A program ended by a signal ends without the check.
TEST(Sandbox, LeakCheckingOfTheProgram) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "leaks are checked in the AddressSanitizer build";
#endif
  struct Case {
    const char* leak;
    const char* end;
    int status;
  } cases[] = {
      {"keep", "main", 1},
      {"leak", "main", 23},
      {"keep", "thread", 1},
      {"leak", "thread", 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.leak) + " " + c.end);
    sim::Sandbox box;
    box.start(LEAK_PROBE, {c.leak, c.end});
    auto r = box.wait();
    EXPECT_EQ(r.status, c.status) << r.err;
    bool reported = r.err.find("ERROR: LeakSanitizer: detected memory leaks") != std::string::npos;
    EXPECT_EQ(reported, c.status == 23) << r.err;
    if (reported) {
      EXPECT_NE(r.err.find("48 byte(s) leaked in 1 allocation(s)"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// The same sandbox tests once more as an ordinary user, who gets a user
// namespace for the private /dev.
TEST(Sandbox, WorksForAnOrdinaryUser) {
  if (geteuid() != 0) GTEST_SKIP() << "already an ordinary user";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  if (std::system((as_nobody + "test -x " + self + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the test program is not reachable for an ordinary user here";
  if (std::system((as_nobody + "unshare -Ur true 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "user namespaces are not allowed here";
  std::string cmd = as_nobody + self +
                    " --gtest_filter=Sandbox.ProgramSeesOnlyThePrivateDev:"
                    "Sandbox.DeviceOpensClosesAndDescriptorsAtExit >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
