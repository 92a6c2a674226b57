// The capture and upload commands, run through the shell against the
// stand-in commands.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "tests/vision/tool_env.h"
#include "vision/capture_image.h"
#include "vision/img_update.h"
#include "vision/run_capture.h"

namespace {

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class CameraCommands : public ToolEnv {
 protected:
  void SetUp() override {
    ToolEnv::SetUp();
    // A sibling of the working directory, not a folder inside it, so the base class's removal of
    // `dir` doesn't cover it and TearDown here has to.
    std::filesystem::create_directory(dir + ".camera");
    camera(pictures::write_jpeg(dir + ".camera/frame.jpg",
                                pictures::ball({100, 100}, 20, pictures::kRed)));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir + ".camera", ec);
    ToolEnv::TearDown();
  }
};

TEST_F(CameraCommands, PictureThenThreeHundredMilliseconds) {
  img_update("thief.jpg", 320, 240);
  double returned = wall_now();
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].command, "uvccapture -othief.jpg -x320 -y240");
  EXPECT_EQ(c[0].result, "wrote frame.jpg");
  EXPECT_TRUE(exists("thief.jpg"));
  EXPECT_GE(returned - c[0].t, 0.3);
}

TEST_F(CameraCommands, NamesThatCouldChangeTheCommandAreRefused) {
  const std::string refused[] = {
      "a;touch pwned",     "$(touch pwned)", "`touch pwned`", "x y", "x\ntouch pwned", "'q'", "",
      std::string(90, 'n')};
  for (const auto& name : refused) {
    testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    img_update(name.c_str(), 320, 240);
    // A refused name still costs the caller the usual pause; 290 leaves 10 ms of slack under the
    // 300.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290)) << name;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("img_update: "), std::string::npos)
        << name;
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(exists("pwned"));
  // A plain relative path with all the allowed characters still works.
  img_update("sub-dir_1/../pic.2.jpg", 160, 120);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].command, "uvccapture -osub-dir_1/../pic.2.jpg -x160 -y120");
}

TEST_F(CameraCommands, TreasurePictureIsTakenThenUploaded) {
  const struct {
    int n;
    std::string file;
  } cases[] = {
      {3, "treasure_3.jpg"}, {-1, "treasure_-1.jpg"}, {INT_MIN, "treasure_-2147483648.jpg"}};
  // Each pass adds two records, a capture and an upload, so the passes begin at entries 0, 2 and
  // 4.
  size_t seen = 0;
  for (const auto& c : cases) {
    capture_image(c.n);
    auto all = calls();
    ASSERT_EQ(all.size(), seen + 2) << c.file;
    EXPECT_EQ(all[seen].command, "uvccapture -o" + c.file + " -x320 -y240 -q100");
    EXPECT_EQ(all[seen + 1].command, "python sshsample.py " + c.file);
    // Equal checksum and size show that the upload read the complete new picture, not an empty or
    // half-written file.
    EXPECT_EQ(all[seen + 1].result, pictures::sent(dir + ".camera/frame.jpg"))
        << all[seen + 1].result;
    EXPECT_LE(all[seen].t, all[seen + 1].t);
    EXPECT_TRUE(exists(c.file));
    seen += 2;
  }
}

TEST_F(CameraCommands, ThiefPictureIsUploadedAsItIs) {
  img_update("thief.jpg", 320, 240);
  capture_image_thief();
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].command, "python sshsample.py thief.jpg");
  EXPECT_EQ(c[1].result, pictures::sent(dir + ".camera/frame.jpg"));
}

TEST_F(CameraCommands, MissingCommandsDoNotStopTheCaller) {
  setenv("PATH", "/nonexistent", 1);
  testing::internal::CaptureStderr();
  capture_image_thief();
  capture_image(4);
  img_update("thief.jpg", 320, 240);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(calls().empty());
}

// A camera that hangs (the stand-in's flag): a capture that ends within its
// bound returns late with its picture; one that outlasts it is stopped with
// what it started (the stand-in itself records the stop, not only its
// shell), says so, and its caller goes on.
TEST_F(CameraCommands, HangingCaptureReturnsLateOrIsStoppedAtItsBound) {
  const std::string faults = dir + ".faults", hang = faults + "/camera_hang";
  std::filesystem::create_directory(faults);
  setenv("SIM_TOOL_FAULTS", faults.c_str(), 1);

  std::ofstream(hang).close();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::filesystem::remove(hang);
  });
  auto t0 = std::chrono::steady_clock::now();
  int status = run_capture("uvccapture -olate.jpg -x320 -y240\n", 8000);
  auto took = std::chrono::steady_clock::now() - t0;
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole process.
  release.join();
  EXPECT_EQ(status, 0);
  EXPECT_GE(took, std::chrono::seconds(1));
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].result, "wrote frame.jpg");
  EXPECT_TRUE(exists("late.jpg"));

  // The flag is set again and nobody removes it this time, so only the 1000 ms bound can end the
  // capture.
  std::ofstream(hang).close();
  testing::internal::CaptureStderr();
  t0 = std::chrono::steady_clock::now();
  status = run_capture("uvccapture -ostuck.jpg -x320 -y240\n", 1000);
  took = std::chrono::steady_clock::now() - t0;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, -1);
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(6)) << "stopped, after at most its grace";
  // The message shows the command without its trailing newline and the 1000 ms bound as 1 s.
  EXPECT_NE(err.find("camera: \"uvccapture -ostuck.jpg -x320 -y240\" did not end within 1 s, "
                     "stopped\n"),
            std::string::npos)
      << err;
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[1].result, "stopped");
  EXPECT_FALSE(exists("stuck.jpg"));

  // The base TearDown doesn't clear this variable, so without this line later tests in the same
  // process would inherit it.
  unsetenv("SIM_TOOL_FAULTS");
  std::error_code ec;
  std::filesystem::remove_all(faults, ec);
}

}  // namespace
