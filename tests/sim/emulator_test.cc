// Which command runs a program: the program itself, or a 32-bit x86 program
// through qemu-i386 with the i386 root found for it.
#include "sim/sandbox/emulator.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/build_dirs.h"

namespace {

namespace fs = std::filesystem;

// Checks which command line sim::exec_argv builds for a program and where sim::program_from_build
// sends a path, without running anything. The fixture fakes programs in a scratch folder as bare
// ELF headers, and a fake root is a folder holding an empty loader file. Both functions answer to
// environment variables, which belong to the whole process, so these are cleared before and after
// a test to keep one test's setting out of the next.
class Emulator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sizeof(void*) == 4) GTEST_SKIP() << "a 32-bit process runs 32-bit programs itself";
    char tmpl[] = "/tmp/emulator_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    unsetenv("SIM_ROBOT_ROOT");
    unsetenv("SIM_PROGRAM_BUILD");
  }
  void TearDown() override {
    unsetenv("SIM_ROBOT_ROOT");
    unsetenv("SIM_PROGRAM_BUILD");
    // TearDown also runs after a skip or a failed mkdtemp, when dir is still empty and there is no
    // folder to remove.
    if (!dir.empty()) fs::remove_all(dir);
  }
  // An ELF header of the given class and machine, nothing more.
  std::string elf(const fs::path& p, unsigned char cls, uint16_t machine) {
    fs::create_directories(p.parent_path());
    unsigned char h[EI_NIDENT + 4] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, cls, ELFDATA2LSB, 1};
    h[EI_NIDENT] = ET_EXEC;
    // Low byte first, to match ELFDATA2LSB: EM_386 is 3 and is stored as 3, 0.
    h[EI_NIDENT + 2] = machine & 0xff;
    h[EI_NIDENT + 3] = machine >> 8;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<char*>(h), sizeof h);
    return p.string();
  }
  void make_root(const fs::path& root) {
    fs::create_directories(root / "lib");
    std::ofstream(root / "lib/ld-linux.so.2");
  }
  fs::path dir;
};

using Argv = std::vector<std::string>;

TEST_F(Emulator, OnlyA32BitX86ProgramRunsThroughQemuWithItsRoot) {
  // The root is found by name beside the build tree: build-robot/bin/robot_mission leads to
  // build-robot-root.
  make_root(dir / "build-robot-root");
  std::string p32 = elf(dir / "build-robot/bin/robot_mission", ELFCLASS32, EM_386);
  std::string p64 = elf(dir / "build/bin/robot_mission", ELFCLASS64, EM_X86_64);
  // 32-bit but not x86, so a check of the class alone would wrongly pick qemu.
  std::string arm = elf(dir / "build-robot/bin/other", ELFCLASS32, EM_ARM);
  std::string script = (dir / "script").string();
  std::ofstream(script) << "#!/bin/sh\n";

  EXPECT_EQ(sim::exec_argv(p64, {"a"}), (Argv{p64, "a"}));
  EXPECT_EQ(sim::exec_argv(arm), (Argv{arm}));
  EXPECT_EQ(sim::exec_argv(script), (Argv{script}));
  EXPECT_EQ(sim::exec_argv(p32, {"a", "b"}),
            (Argv{"/usr/bin/qemu-i386", "-L", (dir / "build-robot-root").string(), p32, "a", "b"}));

  // Unpacked into a root, the root is the one the program lies in.
  make_root(dir / "root");
  std::string unpacked = elf(dir / "root/opt/robot-control/bin/robot_mission", ELFCLASS32, EM_386);
  EXPECT_EQ(sim::exec_argv(unpacked)[2], (dir / "root").string());

  // The variable names the root whatever the program's place.
  setenv("SIM_ROBOT_ROOT", "/elsewhere", 1);
  EXPECT_EQ(sim::exec_argv(unpacked)[2], "/elsewhere");
}

TEST_F(Emulator, A32BitProgramWithoutARootIsRefused) {
  std::string p32 = elf(dir / "lonely/bin/robot_mission", ELFCLASS32, EM_386);
  EXPECT_THROW(sim::exec_argv(p32), std::runtime_error);
}

TEST_F(Emulator, ProgramsOfThisBuildComeFromTheNamedBuild) {
  const std::string ours = sim::build::kBuildDir;
  EXPECT_EQ(sim::program_from_build(ours + "/bin/stop_bench"), ours + "/bin/stop_bench");
  setenv("SIM_PROGRAM_BUILD", "/robot", 1);
  EXPECT_EQ(sim::program_from_build(ours + "/bin/stop_bench"), "/robot/bin/stop_bench");
  EXPECT_EQ(sim::program_from_build(ours + "/tests/x/probe"), "/robot/tests/x/probe");
  EXPECT_EQ(sim::program_from_build("/usr/bin/tmux"), "/usr/bin/tmux");
  EXPECT_EQ(sim::program_from_build(ours + "-other/bin/x"), ours + "-other/bin/x");
  // Only a path that starts in this build: the same folders further along
  // another path are another tree's.
  EXPECT_EQ(sim::program_from_build("/elsewhere" + ours + "/bin/x"),
            "/elsewhere" + ours + "/bin/x");
}

}  // namespace
