// run.html: the run as a page a person scrubs through in a browser. One
// self-contained file (its data, script and style inline, the kept photos
// as data: URLs), written beside run.png. Its script and style are
// sim/report/replay.js and replay.css, built in.
#pragma once

#include <string>

#include "sim/report/report.h"
#include "sim/scenario/scenario.h"

namespace sim {

// The page for a run whose records (and kept photos) are in `dir`.
// `all_photos`: the ball finder's pictures are listed too, as in events.csv.
std::string replay_html(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                        bool all_photos = false);

// Writes dir/run.html. Throws std::runtime_error naming the file when it
// cannot be written.
void write_replay(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                  bool all_photos = false);

}  // namespace sim
