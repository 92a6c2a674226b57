// The simulator's scenario files: the input is the file's text, read by the
// scenario parser as if it stood in a folder of its own. A file the parser
// refuses must be refused with ScenarioError and nothing else.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/scenario/scenario.h"

namespace {

char dir[] = "/tmp/scenario_fuzz.XXXXXX";

void leave_no_folder() {
  rmdir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    if (mkdtemp(dir) == nullptr) std::abort();
    std::atexit(leave_no_folder);
    return std::string(dir) + "/fuzz.toml";
  }();
  try {
    sim::Scenario s =
        sim::parse_scenario(std::string(reinterpret_cast<const char*>(data), size), path);
    // What the parser hands on has been checked.
    if (s.name.empty() || s.latency_ms < 0 || s.time_limit < 0) __builtin_trap();
  } catch (const sim::ScenarioError&) {
  }
  return 0;
}
