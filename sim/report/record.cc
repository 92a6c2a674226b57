#include "sim/report/record.h"

#include <algorithm>

namespace sim {

const char* to_string(EventKind kind) {
  switch (kind) {
    case EventKind::Contact:
      return "contact";
    case EventKind::Photo:
      return "photo";
    case EventKind::Upload:
      return "upload";
    case EventKind::Fault:
      return "fault";
    case EventKind::Input:
      return "input";
    case EventKind::Thief:
      return "thief";
  }
  return "?";
}

std::vector<RunEvent> events_of(const RunRecord& run, EventKind kind) {
  std::vector<RunEvent> out;
  for (const auto& e : run.events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

std::vector<RunEvent> events_of(const RunRecord& run, const std::string& kind) {
  std::vector<RunEvent> out;
  for (const auto& e : run.events)
    if (kind == to_string(e.kind)) out.push_back(e);
  return out;
}

PathPoint pose_at(const std::vector<PathPoint>& path, double t) {
  if (path.empty()) return {};
  auto it = std::upper_bound(path.begin(), path.end(), t,
                             [](double v, const PathPoint& p) { return v < p.t; });
  if (it == path.begin()) return path.front();
  return *(it - 1);
}

double output_time(const RunRecord& run, size_t offset) {
  auto it = std::upper_bound(run.output_marks.begin(), run.output_marks.end(), offset,
                             [](size_t v, const OutputMark& m) { return v < m.offset; });
  return it == run.output_marks.end() ? -1 : it->t;
}

}  // namespace sim
