// The whole of a file, for the simulator's pieces that read one at once.
#pragma once

#include <optional>
#include <string>

namespace sim {

// The file's bytes; nothing when it cannot be opened or read (missing, a
// folder, no permission, a read error part-way).
std::optional<std::string> read_file(const std::string& path);
// The same, or std::runtime_error "cannot read <path>".
std::string read_file_or_throw(const std::string& path);

}  // namespace sim
