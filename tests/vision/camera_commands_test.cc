// The capture and upload commands, run through the shell against the
// stand-in commands.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "tests/vision/tool_env.h"
#include "vision/capture_image.h"
#include "vision/img_update.h"

namespace {

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class CameraCommands : public ToolEnv {
 protected:
  void SetUp() override {
    ToolEnv::SetUp();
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
  size_t seen = 0;
  for (const auto& c : cases) {
    capture_image(c.n);
    auto all = calls();
    ASSERT_EQ(all.size(), seen + 2) << c.file;
    EXPECT_EQ(all[seen].command, "uvccapture -o" + c.file + " -x320 -y240 -q100");
    EXPECT_EQ(all[seen + 1].command, "python sshsample.py " + c.file);
    EXPECT_EQ(all[seen + 1].result, pictures::sent(dir + ".camera/frame.jpg")) << all[seen + 1].result;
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

}  // namespace
