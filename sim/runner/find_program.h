// Which file a run's program is, and what robot-sim knows of it: robot-sim
// refuses a program it cannot find or run before it makes any device or
// folder.
#pragma once

#include <stdexcept>
#include <string>

#include "sim/rig/rig.h"

namespace sim {

class ProgramError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A program as a run needs it. The build describes its programs
// (add_program and describe_program, cmake/deliverables.cmake); one it does
// not describe is taken as the mission generation's, not waiting.
struct Program {
  std::string name;  // as the scenario or the command line gave it
  std::string path;  // the file that runs, as Sandbox::start takes it
  // Which controller drives which wheel, as its generation wires them.
  Wiring wiring = Wiring::Mission;
  // It waits for a heading other than exactly 0 before it drives.
  bool waits_for_heading = false;
};

// A plain name is a program under the build's bin folder, or a test program
// under its test-bin folder (the behaviours' own programs); a name with a
// '/' is a path (made absolute: the program starts in the sandbox's working
// directory). Either way the build's description is that of its file name.
// Throws ProgramError naming where it looked when there is no such program,
// or why it cannot run here (not an executable file, a 32-bit x86 program
// without an i386 root).
Program find_program(const std::string& program);

}  // namespace sim
