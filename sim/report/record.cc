/*
 * Puts a run's events into words, picks them out by kind and looks up its path and output marks.
 * The words of to_string() are also what the second events_of() compares with, so changing one
 * changes what a search by text finds. The two lookups at the end use binary search and need the
 * path in order of time and the marks in order of offset.
 */
#include "sim/report/record.h"

#include <algorithm>
#include <cstdio>

#include "sim/scenario/fault_names.h"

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

std::string event_detail(const RunEvent& e) {
  switch (e.kind) {
    case EventKind::Contact:
      return std::string(bumper_name(e.bumper)) + (e.ball ? " ball" : "");
    case EventKind::Photo:
      return e.file + (e.ok ? "" : " (camera failing)");
    case EventKind::Upload:
      if (e.ok) return e.file + " uploaded (" + std::to_string(e.bytes) + " bytes)";
      // Two failures have fixed wording; any other is told by the text in `said`.
      return "upload of " + e.file + " failed: " +
             (e.failure == UploadFailure::NoPicture ? std::string("no such picture")
              : e.failure == UploadFailure::Refused ? std::string("refused by the upload script")
                                                    : e.said);
    case EventKind::Fault:
      return std::string(to_string(e.device)) + " " + to_string(e.fault) +
             (e.begin ? " begin" : " end");
    case EventKind::Input:
      return e.typed;
    case EventKind::Thief: {
      char text[64];
      std::snprintf(text, sizeof text, "ran to (%.0f, %.0f)", e.place.x, e.place.y);
      return text;
    }
  }
  return {};
}

std::vector<RunEvent> events_of(const RunRecord& run, EventKind kind) {
  std::vector<RunEvent> out;
  for (const auto& e : run.events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

// A word that names no kind gives an empty list, not an error.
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
  // Takes the last point at or before `t`, without interpolating: with points at 1, 2 and 3 s, 2.5
  // gives the one at 2. A time before the first point gives the first.
  if (it == path.begin()) return path.front();
  return *(it - 1);
}

double output_time(const RunRecord& run, size_t offset) {
  // Finds the first mark beyond `offset`: with marks at 10 and 25, offset 9 gives the first mark's
  // time, 10 the second's, and 25 gives -1.
  auto it = std::upper_bound(run.output_marks.begin(), run.output_marks.end(), offset,
                             [](size_t v, const OutputMark& m) { return v < m.offset; });
  return it == run.output_marks.end() ? -1 : it->t;
}

}  // namespace sim
