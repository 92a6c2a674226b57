/*
 * Turns the raw records of a run into the lists and strings that its views are made of. Output
 * text becomes timed lines, and those lines in turn yield the positions the program printed; the
 * path yields wheel speeds, and the events a filtered list. A kept photo is loaded as bytes, which
 * the base64 encoder can then turn into text. The functions share no state and leave the run
 * unchanged.
 */
#include "sim/report/run_views.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/world/geometry.h"

namespace sim {

std::vector<OutputLine> output_lines(const RunRecord& run) {
  std::vector<OutputLine> lines;
  const std::string& out = run.output;
  size_t begin = 0;
  while (begin < out.size()) {
    size_t end = out.find('\n', begin);
    // Index of the line's last byte, its line feed included, so the line gets the time at which it
    // was completed. In "ab\ncd" that is 2, then 4 for the unfinished rest.
    size_t last = end == std::string::npos ? out.size() - 1 : end;
    std::string text = out.substr(begin, last + 1 - begin);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    double t = output_time(run, last);
    // A negative time counts as unknown and puts the line at the end of the run.
    lines.push_back({t < 0 ? run.duration : t, std::move(text)});
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return lines;
}

std::vector<Estimate> estimates(const std::vector<OutputLine>& lines) {
  std::vector<Estimate> out;
  for (const auto& l : lines) {
    size_t at = l.text.find("current_x = ");
    if (at == std::string::npos) continue;
    double x = 0, y = 0;
    // Both numbers must parse, or the line is skipped.
    if (std::sscanf(l.text.c_str() + at, "current_x = %lf current_y = %lf", &x, &y) == 2)
      out.push_back({l.t, x, y});
  }
  return out;
}

std::vector<WheelSpeeds> wheel_speeds(const std::vector<PathPoint>& path, size_t step) {
  std::vector<WheelSpeeds> out;
  if (path.size() < 2 || step == 0) return out;
  for (size_t i = 0; i < path.size(); i += step) {
    // Speeds are taken across the neighbours on both sides, clamped at the ends: with step 5,
    // point 5 uses 0 and 10, point 0 uses 0 and 5.
    const PathPoint& a = path[i >= step ? i - step : 0];
    const PathPoint& b = path[std::min(path.size() - 1, i + step)];
    double dt = b.t - a.t;
    if (!(dt > 0)) continue;
    Drive d = drive_between({a.x, a.y, a.heading}, {b.x, b.y, b.heading});
    // Clockwise is positive: turning right, the left wheel runs ahead.
    double arc = radians(d.turn) * kHalfTrackMm;
    // 100 mm forward with an arc of 20 mm in 0.2 s gives 600 mm/s left and 400 right.
    out.push_back({path[i].t, (d.forward + arc) / dt, (d.forward - arc) / dt});
  }
  return out;
}

std::vector<RunEvent> listed_events(const RunRecord& run, bool all_photos) {
  std::vector<RunEvent> out;
  for (const auto& e : run.events)
    if (all_photos || e.kind != EventKind::Photo || !ball_finder_picture(e.file)) out.push_back(e);
  return out;
}

std::optional<std::string> kept_photo(const std::string& dir, const std::string& name,
                                      size_t limit) {
  namespace fs = std::filesystem;
  // Only a bare file name passes: "a/b.jpg" differs from its filename(), "b.jpg".
  if (name.empty() || name == "." || name == ".." || fs::path(name).filename().string() != name)
    return std::nullopt;
  const fs::path file = fs::path(dir) / name;
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  // Checked before reading, so an oversized file is never loaded.
  if (ec || size == 0 || size > limit) return std::nullopt;
  std::ifstream f(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f.eof() && f.fail()) return std::nullopt;
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::string base64(const std::string& bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // char may be signed; without the casts a byte from 0x80 up would smear ones over the higher
    // bits.
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One byte left fills two digits: "M" becomes "TQ==".
  if (i + 1 == bytes.size()) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string html_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    // A single pass, so the ampersands it adds are not escaped again.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace sim
