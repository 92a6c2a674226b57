/*
 * Turns the name of a program into the one file to run, or into a ProgramError that says why it
 * cannot. find_program lists the candidate paths and takes the first that runnable finds present,
 * and described adds what the build knows of it. A file that is present but cannot run ends the
 * search with its reason; the next place is not tried.
 */
#include "sim/runner/find_program.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "sim/build_dirs.h"
#include "sim/runner/programs.h"
#include "sim/sandbox/emulator.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

// The file that runs: a program of this build's tree may come from another
// build ($SIM_PROGRAM_BUILD).
bool runnable(const std::string& path, std::string* why) {
  std::string file = program_from_build(path);
  std::error_code ec;
  if (!fs::exists(file, ec)) return false;
  if (!fs::is_regular_file(file, ec) || ::access(file.c_str(), X_OK) != 0) {
    *why = file + " is not an executable file";
    // True with *why filled means found but unusable, which find_program turns into an error; only
    // false sends it on to the next place.
    return true;
  }
  try {
    // Called only for its exception, whose text becomes the reason.
    exec_argv(file);
  } catch (const std::exception& e) {
    *why = e.what();
  }
  return true;
}

Program described(const std::string& name, const std::string& path) {
  Program p{.name = name, .path = path};
  const std::string file = fs::path(path).filename().string();
  for (const build::DescribedProgram& d : build::kPrograms) {
    // Matched by file name alone, so a copy in another folder gets the same wiring.
    if (file != d.name) continue;
    p.wiring = d.legacy ? Wiring::Legacy : Wiring::Mission;
    p.waits_for_heading = d.waits_for_heading;
  }
  return p;
}

}  // namespace

Program find_program(const std::string& program) {
  std::vector<std::string> places;
  if (program.find('/') != std::string::npos) {
    // The program starts in the sandbox's working directory, not ours.
    places.push_back(fs::absolute(program).lexically_normal().string());
  } else {
    places.push_back((fs::path(build::kBinDir) / program).string());
    places.push_back((fs::path(build::kTestBinDir) / program).string());
  }
  for (const auto& p : places) {
    std::string why;
    if (!runnable(p, &why)) continue;
    if (!why.empty()) throw ProgramError("program '" + program + "' cannot be run: " + why);
    return described(program, p);
  }
  std::string looked;
  // A path gives one place and a plain name two, so places[1] exists below.
  if (places.size() == 1) {
    looked = "no such file " + program_from_build(places[0]);
  } else {
    looked = "looked in " + fs::path(program_from_build(places[0])).parent_path().string() +
             " and " + fs::path(program_from_build(places[1])).parent_path().string() +
             "; a program elsewhere is given by its path";
  }
  throw ProgramError("program '" + program + "' not found (" + looked + ")");
}

}  // namespace sim
