/*
 * Builds one HTML page from a run and writes it to run.html. run_data feeds the record, the
 * scenario and the photos kept in the folder to Writer, which strings them into a single JSON
 * object; script_safe then makes that text fit to stand inside a script element. replay_html sets
 * the JSON among the built-in style, body and script, and write_replay saves the result. The keys
 * written in run_data are the page's data format, so a change to them has to be matched in the
 * page's script.
 */
#include "sim/report/replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "sim/report/json.h"
#include "sim/report/replay_assets.h"
#include "sim/report/run_views.h"
#include "sim/world/geometry.h"

namespace sim {

namespace {

// The longest output line the page keeps, in bytes, and how many lines.
constexpr size_t kLineBytes = 400;
constexpr size_t kMaxLines = 40000;

std::string num(double v, int decimals) {
  // JSON has no way to write NaN or infinity; one such number would make the whole data block
  // unreadable, so it becomes null.
  if (!std::isfinite(v)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A line cut to `limit` bytes, not inside a UTF-8 sequence.
std::string cut(const std::string& s, size_t limit) {
  if (s.size() <= limit) return s;
  // s[n] is the first byte to go. While it continues a character, the cut moves back: with a limit
  // of 400 and a two-byte character at bytes 399 and 400, n ends at 399 and the character is
  // dropped whole.
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n) + "\xE2\x80\xA6";  // an ellipsis
}


// JSON for the inside of a script element: no '<' at all, so neither
// "</script" nor "<!--" can appear, whatever the program printed.
std::string script_safe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    // In JSON a '<' can stand only inside a string, where the escape means the same character, so
    // the parsed data is unchanged.
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

// Builds JSON text by appending. fresh_ says that the next item needs no comma before it: open and
// key set it, a value or close clears it. Thus open('['), value(1, 0), value(2, 0), close(']')
// gives [1,2]. Brackets are not matched here, so the caller must pair them.
class Writer {
 public:
  Writer& raw(const std::string& s) {
    out_ += s;
    return *this;
  }
  Writer& key(const char* k) {
    comma();
    out_ += json_string(k);
    out_ += ':';
    fresh_ = true;
    return *this;
  }
  Writer& value(const std::string& s) {
    comma();
    out_ += json_string(s);
    return *this;
  }
  Writer& value(double v, int decimals) {
    comma();
    out_ += num(v, decimals);
    return *this;
  }
  Writer& literal(const char* s) {
    comma();
    out_ += s;
    return *this;
  }
  Writer& open(char c) {
    comma();
    out_ += c;
    fresh_ = true;
    return *this;
  }
  Writer& close(char c) {
    out_ += c;
    fresh_ = false;
    return *this;
  }
  std::string str() const { return out_; }

 private:
  void comma() {
    if (!fresh_) out_ += ',';
    fresh_ = false;
  }
  std::string out_;
  bool fresh_ = true;
};

std::string run_data(const RunRecord& run, const Scenario& sc, const std::string& dir,
                     bool all_photos) {
  Writer w;
  w.open('{');
  w.key("scenario").value(run.scenario);
  w.key("program").value(run.program);
  w.key("stop").value(run.stop_reason);
  w.key("clock").value(run.clock);
  double duration = run.duration;
  // The last path sample can be later than the recorded duration, and the page's time has to reach
  // it: 9.98 with a last sample at 10.00 gives 10.00.
  if (!run.path.empty()) duration = std::max(duration, run.path.back().t);
  w.key("duration").value(duration, 3);
  BodyShape body;
  w.key("body").open('{');
  w.key("front").value(body.front, 1).key("rear").value(body.rear, 1);
  w.key("half").value(body.half_width, 1).key("frontHalf").value(110, 1);
  w.close('}');
  w.key("square").value(kSquareMm, 0);
  w.key("walls").open('[');
  for (const auto& s : run.walls)
    w.open('[').value(s.x0, 1).value(s.y0, 1).value(s.x1, 1).value(s.y1, 1).close(']');
  w.close(']');
  w.key("plan").open('[');
  for (const auto& p : sc.planned) w.open('[').value(p.x, 1).value(p.y, 1).close(']');
  w.close(']');
  w.key("photoSpots").open('[');
  for (const auto& p : sc.planned_photos)
    w.open('[').value(p.number, 0).value(p.x, 1).value(p.y, 1).close(']');
  w.close(']');
  w.key("start").open('[').value(sc.start.x, 1).value(sc.start.y, 1).value(sc.start.heading, 2).close(']');
  w.key("ball");
  if (sc.ball) {
    const Thief& b = *sc.ball;
    w.open('{').key("x").value(b.x, 1).key("y").value(b.y, 1).key("r").value(b.radius, 1);
    w.key("colour").value(std::string(1, b.colour));
    w.key("hideouts").open('[');
    for (const auto& h : b.hideouts) w.open('[').value(h.x, 1).value(h.y, 1).close(']');
    w.close(']').close('}');
  } else {
    w.literal("null");
  }
  // The path as four columns, the smallest form for the page.
  const char* columns[] = {"t", "x", "y", "h"};
  w.key("path").open('{');
  for (int c = 0; c < 4; ++c) {
    w.key(columns[c]).open('[');
    for (const auto& p : run.path) {
      double v = c == 0 ? p.t : c == 1 ? p.x : c == 2 ? p.y : p.heading;
      w.value(v, c == 0 ? 3 : c == 3 ? 2 : 1);
    }
    w.close(']');
  }
  w.close('}');
  w.key("wheels").open('[');
  for (const auto& s : wheel_speeds(run.path))
    w.open('[').value(s.t, 2).value(s.left, 0).value(s.right, 0).close(']');
  w.close(']');
  // What the devices served: the compass's readings, the controllers' speeds.
  auto readings = [&](const char* key, const std::vector<RunRecord::Reading>& list, int digits) {
    w.key(key).open('[');
    for (const auto& r : list) w.open('[').value(r.t, 3).value(r.value, digits).close(']');
    w.close(']');
  };
  readings("compass", run.compass, 1);
  readings("servedLeft", run.left_speed, 0);
  readings("servedRight", run.right_speed, 0);

  std::vector<OutputLine> lines = output_lines(run);
  w.key("estimate").open('[');
  for (const auto& e : estimates(lines))
    w.open('[').value(e.t, 3).value(e.x, 1).value(e.y, 1).close(']');
  w.close(']');

  std::vector<RunEvent> events = listed_events(run, all_photos);
  std::map<std::string, std::string> photos;  // name: data URL
  for (const auto& e : events) {
    // Photos that failed and the ball finder's pictures are not embedded, even when all_photos is
    // set.
    if (e.kind != EventKind::Photo || !e.ok || ball_finder_picture(e.file)) continue;
    // A name photographed twice is embedded once; both events share the picture under that name.
    if (photos.count(e.file)) continue;
    if (auto bytes = kept_photo(dir, e.file)) photos[e.file] = "data:image/jpeg;base64," + base64(*bytes);
  }
  w.key("events").open('[');
  for (const auto& e : events) {
    w.open('{').key("t").value(e.t, 3).key("kind").value(to_string(e.kind));
    w.key("detail").value(event_detail(e)).key("x").value(e.x, 1).key("y").value(e.y, 1);
    w.key("h").value(e.heading, 2);
    if (e.kind == EventKind::Contact) w.key("bumper").value(bumper_name(e.bumper));
    if (!e.file.empty()) w.key("file").value(e.file);
    if (ball_finder_picture(e.file)) w.key("ballFinder").literal("true");
    if (e.kind == EventKind::Thief) w.key("to").open('[').value(e.place.x, 1).value(e.place.y, 1).close(']');
    w.key("ok").literal(e.ok ? "true" : "false");
    w.close('}');
  }
  w.close(']');
  w.key("photos").open('{');
  for (const auto& [name, url] : photos) w.key(name.c_str()).value(url);
  w.close('}');

  // The newest lines are kept: of 41500 lines the first 1500 are dropped, and linesDropped says
  // 1500. The estimates above were drawn from the full list.
  size_t first = lines.size() > kMaxLines ? lines.size() - kMaxLines : 0;
  w.key("linesDropped").value(static_cast<double>(first), 0);
  w.key("output").open('[');
  for (size_t i = first; i < lines.size(); ++i)
    w.open('[').value(lines[i].t, 3).value(cut(lines[i].text, kLineBytes)).close(']');
  w.close(']');
  w.close('}');
  return script_safe(w.str());
}

}  // namespace

std::string replay_html(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                        bool all_photos) {
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>" + html_text(run.scenario + ": " + run.program) + " (robot-sim replay)</title>\n";
  page += "<style>\n";
  page += kReplayCss;
  page += "</style>\n</head>\n<body>\n";
  page += kReplayBody;
  // The type keeps the browser from running the data as a script, and the element comes first so
  // that it is in the page when the script below runs.
  page += "<script type=\"application/json\" id=\"run-data\">";
  page += run_data(run, scenario, dir, all_photos);
  page += "</script>\n<script>\n";
  page += kReplayJs;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

void write_replay(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                  bool all_photos) {
  std::error_code ec;
  // An error here is not reported by itself: without the folder the file cannot be opened, and the
  // check at the end throws with its name.
  std::filesystem::create_directories(dir, ec);
  const std::string file = (std::filesystem::path(dir) / "run.html").string();
  // The page is built before the file is opened, so an exception while building leaves an earlier
  // run.html untouched.
  const std::string page = replay_html(run, scenario, dir, all_photos);
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(page.data(), static_cast<std::streamsize>(page.size()));
  f.close();
  if (!f) throw std::runtime_error("cannot write " + file);
}

}  // namespace sim
