// A scenario's table as the run sees it: the file's own keys over those of
// the files it builds on (`base`), and the command line's sets over all.
#pragma once

#include <toml++/toml.h>

#include <string>
#include <vector>

#include "sim/scenario/strict_table.h"

namespace sim {

// `text` is the file `path`'s; `sets` are "key=value". Each set key goes
// into `given` (read as its type asks). Throws ScenarioError (a
// TableError) for text that is not TOML, a base that cannot be read or that
// leads back to a file already built on, and a set that cannot be made.
toml::table layered_table(const std::string& text, const std::string& path,
                          const std::vector<std::string>& sets, StrictTable::Given& given);

}  // namespace sim
