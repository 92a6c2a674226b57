// The run's record files in one folder.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/report/format.h"
#include "sim/report/report.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

// A CSV field on one line: a backslash, line feed and carriage return are
// written \\, \n and \r; quoted when it holds a comma or a quote.
std::string csv(const std::string& s) {
  std::string e;
  for (char c : s) {
    if (c == '\\')
      e += "\\\\";
    else if (c == '\n')
      e += "\\n";
    else if (c == '\r')
      e += "\\r";
    else
      e += c;
  }
  // Escaping has already turned line breaks into visible characters, so a comma or a quote is all
  // that can still call for quoting.
  if (e.find_first_of(",\"") == std::string::npos) return e;
  std::string q = "\"";
  // Quotes inside a quoted field are doubled: the text 5,"a" comes out as "5,""a""".
  for (char c : e) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
  f.close();
  // Checked after close, because buffered text may reach the disk only then; a failed open shows
  // here too.
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

// Returns the text it also wrote to summary.txt. The files are written one after another, so an
// exception partway leaves the earlier ones in the folder.
std::string write_report(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                         bool all_photos) {
  fs::create_directories(dir);
  fs::path d(dir);

  std::ostringstream path;
  path << "t_s,x_mm,y_mm,heading_deg\n";
  for (const auto& p : run.path) path << fmt("%.3f,%.1f,%.1f,%.2f\n", p.t, p.x, p.y, p.heading);
  write_text(d / "path.csv", path.str());

  std::ostringstream events;
  events << "t_s,kind,detail,x_mm,y_mm,heading_deg\n";
  for (const auto& e : run.events) {
    // This leaves out the picture's photo event alone; its upload events stay, and the summaries
    // still work from the full run.
    if (!all_photos && e.kind == EventKind::Photo && ball_finder_picture(e.file)) continue;
    events << fmt("%.3f,", e.t) << csv(to_string(e.kind)) << "," << csv(event_detail(e))
           << fmt(",%.1f,%.1f,%.2f\n", e.x, e.y, e.heading);
  }
  write_text(d / "events.csv", events.str());

  write_text(d / "stdout.txt", run.out);
  write_text(d / "stderr.txt", run.err);

  RunSummary s = summarize(run, scenario);
  std::string text = summary_text(run, scenario, s);
  write_text(d / "summary.txt", text);
  write_text(d / "summary.json", summary_json(run, scenario, s));
  draw_run(run, scenario, (d / "run.svg").string(), (d / "run.png").string());
  return text;
}

}  // namespace sim
