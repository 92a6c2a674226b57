// The records of one simulated run, what they add up to, and the files that
// robot-sim leaves in sim-out/<scenario>/:
//
//   path.csv     t_s,x_mm,y_mm,heading_deg        the true pose over time
//   events.csv   t_s,kind,detail,x_mm,y_mm,heading_deg, one line per event
//                kind: contact, photo, upload, fault, input, thief; the
//                detail in words (event_detail(), record.h). In a field a
//                backslash, line feed and carriage return are written \\, \n
//                and \r; a field with a comma or a quote is quoted, its
//                quotes doubled.
//   stdout.txt, stderr.txt   the program's own output
//   summary.txt  the short summary
//   summary.json the same for a script: one JSON object, every figure of
//                real or processor time in its "host" object (two runs on
//                the simulated clock are the same without it)
//   run.svg, run.png         the picture of the run
//
// Times are seconds since the program started.
#pragma once

#include <string>

#include "sim/report/record.h"
#include "sim/report/summary.h"
#include "sim/scenario/scenario.h"

namespace sim {

// Writes every file above into `dir` (created if needed); returns the
// summary text. `all_photos`: the ball finder's pictures go into events.csv
// too (otherwise they are only counted). Throws std::runtime_error when a
// file cannot be written.
std::string write_report(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                         bool all_photos = false);

// The picture alone: course, walls, planned route, path, contacts, photo
// spots and ball, as SVG and as PNG.
void draw_run(const RunRecord& run, const Scenario& scenario, const std::string& svg_path,
              const std::string& png_path);

}  // namespace sim
