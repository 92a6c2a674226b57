// Runs vision code in this test process against the stand-in commands: a
// fresh working directory, the stand-ins first on PATH, their record kept.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/build_dirs.h"
#include "sim/tools/tool_calls.h"
#include "tests/vision/pictures.h"

class ToolEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = pictures::temp_dir();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    saved_path_ = getenv("PATH");
    std::string path = std::string(sim::build::kToolsDir) + ":" + saved_path_;
    setenv("PATH", path.c_str(), 1);
    // Beside the working directory, so the code under test never sees it.
    setenv("SIM_TOOLS_LOG", (dir + ".log").c_str(), 1);
    unsetenv("SIM_CAMERA");
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);  // also when a test changed it
    [[maybe_unused]] int rc = chdir("/");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove(log_path(), ec);
  }
  std::string log_path() const { return getenv("SIM_TOOLS_LOG"); }
  std::vector<sim::ToolCall> calls() const {
    std::ifstream f(log_path());
    std::stringstream ss;
    ss << f.rdbuf();
    return sim::parse_tool_calls(ss.str());
  }
  void camera(const std::string& path) { setenv("SIM_CAMERA", path.c_str(), 1); }
  bool exists(const std::string& name) const {
    return access((dir + "/" + name).c_str(), F_OK) == 0;
  }

  std::string dir;

 private:
  std::string saved_path_;
};
