// How a program built for another machine runs here: the robot's 32-bit x86
// programs run on this 64-bit machine through qemu-i386, with the i386 root
// they were built against as its library prefix.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The command that runs `program` with `args`: the program itself, or, for a
// 32-bit x86 program in a 64-bit process, qemu-i386 -L ROOT program args.
// ROOT is $SIM_ROBOT_ROOT, else the first folder above the program that is
// an i386 root (an unpacked package) or holds build-robot-root.
// Throws std::runtime_error when such a program has no root to run with.
std::vector<std::string> exec_argv(const std::string& program,
                                   const std::vector<std::string>& args = {});

// A program of this build's tree taken from the build named by
// $SIM_PROGRAM_BUILD instead (the robot build, whose tree has the same
// layout); other paths, or without the variable, as given.
std::string program_from_build(const std::string& program);

}  // namespace sim
