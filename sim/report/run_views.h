// What the replay page and the MCAP file both read out of a run's records:
// the program's output cut into timed lines, its own position estimate, the
// wheels' speeds as the path shows them, the events listed, and the
// pictures kept beside the records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/report/report.h"

namespace sim {

struct OutputLine {
  double t = 0;  // when its end had appeared
  std::string text;  // without its line end
};
// The output (both streams, as they came) line by line; a last line
// without an end counts too.
std::vector<OutputLine> output_lines(const RunRecord& run);

// A position the program printed as "current_x = X\tcurrent_y = Y".
struct Estimate {
  double t = 0;
  double x = 0;
  double y = 0;
};
std::vector<Estimate> estimates(const std::vector<OutputLine>& lines);

// The wheels' speeds (mm/s, forward positive) that the true path implies,
// every `step` samples over a window of twice that: the controllers' own
// figures are not in the records.
struct WheelSpeeds {
  double t = 0;
  double left = 0;
  double right = 0;
};
std::vector<WheelSpeeds> wheel_speeds(const std::vector<PathPoint>& path, size_t step = 5);

// The events as events.csv lists them: the ball finder's pictures only
// when `all_photos`.
std::vector<RunEvent> listed_events(const RunRecord& run, bool all_photos);

// The picture `name` kept in `dir` (robot-sim keeps the program's pictures
// beside the records); none when it is not there, empty, larger than
// `limit` bytes, or its name reaches out of `dir`.
std::optional<std::string> kept_photo(const std::string& dir, const std::string& name,
                                      size_t limit = 4u << 20);

std::string base64(const std::string& bytes);

// Text for the inside of an HTML element or a quoted attribute.
std::string html_text(const std::string& s);

}  // namespace sim
