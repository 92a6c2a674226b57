// What a simulated run must not leave behind, even when it ends in haste:
// the temporary folders of its sandbox and camera, and the process group of
// the program it runs. Each is listed here while it exists, so a process
// that ends at once (robot-sim on a second Ctrl-C) can take them away first.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace sim {

// A fresh folder NAME + six random characters under $TMPDIR, or /tmp when
// $TMPDIR is unset or so deep that the folder's path would exceed
// `max_length` characters (a unix socket's path is short). Listed until
// remove_temp_folder(). Throws std::runtime_error when none can be made.
std::string make_temp_folder(const std::string& name, size_t max_length = 4095);
void remove_temp_folder(const std::string& path);

// A started program's process group, listed until it is gone.
void track_process_group(pid_t group);
void untrack_process_group(pid_t group);

// Kills every listed process group and removes every listed folder; a
// group listed after this call is killed at once.
void clean_up_now();

}  // namespace sim
