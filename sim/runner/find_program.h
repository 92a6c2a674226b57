// Which file a run's program is: robot-sim refuses a program it cannot find
// or run before it makes any device or folder.
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

class ProgramError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A plain name is a program under the build's bin folder, or a test program
// under its test-bin folder (the behaviours' own programs); a name with a
// '/' is a path (made absolute: the program starts in the sandbox's working
// directory). Returns that path as Sandbox::start takes it; throws
// ProgramError naming where it looked when there is no such program, or why
// it cannot run here (not an executable file, a 32-bit x86 program without
// an i386 root).
std::string find_program(const std::string& program);

}  // namespace sim
