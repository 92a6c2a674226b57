/*
 * Builds the command line for a program, putting qemu-i386 in front when its ELF header marks it
 * as 32-bit x86 and this process is 64-bit. The library root comes from the environment or from a
 * walk up the program's folders. Separately, program_from_build swaps a path's build folder for
 * another.
 */
#include "sim/sandbox/emulator.h"

#include <elf.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/build_dirs.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

bool is_i386_root(const fs::path& dir) {
  return ::access((dir / "lib/ld-linux.so.2").c_str(), F_OK) == 0;
}

// A file that cannot be read or is shorter than 20 bytes counts as native and is run directly.
bool foreign_i386(const std::string& program) {
  if (sizeof(void*) == 4) return false;
  unsigned char ident[EI_NIDENT + 4] = {};
  std::ifstream f(program, std::ios::binary);
  if (!f.read(reinterpret_cast<char*>(ident), sizeof ident)) return false;
  // e_machine follows e_type, both little-endian 16-bit.
  unsigned machine = ident[EI_NIDENT + 2] | (ident[EI_NIDENT + 3] << 8);
  return ident[EI_MAG0] == ELFMAG0 && ident[EI_MAG1] == ELFMAG1 && ident[EI_MAG2] == ELFMAG2 &&
         ident[EI_MAG3] == ELFMAG3 && ident[EI_CLASS] == ELFCLASS32 && machine == EM_386;
}

// For /p/out/bin/x the walk tries /p/out/bin, /p/out and /p, each before its build-robot-root, and
// the nearest match wins.
std::string i386_root(const std::string& program) {
  if (const char* root = std::getenv("SIM_ROBOT_ROOT"); root && *root) return root;
  std::error_code ec;
  fs::path dir = fs::absolute(program, ec).parent_path();
  // The machine's own / is no root for this: its libraries are its own.
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (is_i386_root(dir)) return dir.string();
    if (is_i386_root(dir / "build-robot-root")) return (dir / "build-robot-root").string();
  }
  throw std::runtime_error("no i386 root for " + program +
                           " (run scripts/robot-root or set SIM_ROBOT_ROOT)");
}

}  // namespace

std::vector<std::string> exec_argv(const std::string& program,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (foreign_i386(program)) argv = {"/usr/bin/qemu-i386", "-L", i386_root(program)};
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string program_from_build(const std::string& program) {
  const char* other = std::getenv("SIM_PROGRAM_BUILD");
  // The slash keeps /b2/x from matching build folder /b, while /b/bin/x becomes /r/bin/x when the
  // variable is /r.
  std::string prefix = std::string(build::kBuildDir) + "/";
  if (!other || !*other || program.rfind(prefix, 0) != 0) return program;
  return std::string(other) + "/" + program.substr(prefix.size());
}

}  // namespace sim
