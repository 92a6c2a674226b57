// campaign-report: the picture of a campaign (scripts/campaign), drawn with
// cairo onto report.svg and report.png in the campaign's folder.
//
//   campaign-report SCENARIO.toml CAMPAIGN_DIR
//
// Reads the campaign's verdicts, CAMPAIGN_DIR/verdicts.json (each seed,
// whether its run completed the route and can be trusted: the campaign's
// judgement, which summary.json does not hold), and for each run its
// summary.json (the end-pose error) and its true path, path.csv, in
// CAMPAIGN_DIR/seed-<seed>/; the scenario gives the course's walls and the
// planned route. Left: the course,
// every run's path thin and half transparent, completed and failed in two
// colours, the end poses as marks. Right: each run's end-pose error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/campaign/campaign_page.h"
#include "sim/files/json_reader.h"
#include "sim/files/read_file.h"
#include "sim/report/drawing.h"
#include "sim/scenario/scenario.h"
#include "sim/world/course.h"
#include "sim/world/geometry.h"

namespace fs = std::filesystem;

namespace {

using namespace sim::drawing;

// One Run per usable entry of verdicts.json. The end pose error and the path come from separate
// files, so either can be missing without the other, and a run that lacks both still keeps its
// place in the chart.
struct Run {
  long seed = 0;
  bool completed = false;
  bool trustworthy = false;
  double end_mm = -1;          // -1: unknown
  std::vector<sim::Pose> path;  // thinned
};

// The whole cell must be one finite number: "12.5" passes, while "12.5x", "nan" and a header word
// fail. On failure `out` keeps its old value.
bool to_number(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// The path's samples at least `step` mm apart (the picture shows no finer),
// and always the last one, whose heading is the end pose's. Lines that are
// not four numbers are skipped.
std::vector<sim::Pose> read_path(const fs::path& p, double step) {
  std::vector<sim::Pose> out;
  // A file that cannot be opened yields no lines, so the run simply has an empty path, which
  // paths() skips.
  std::ifstream f(p, std::ios::binary);
  std::string line;
  sim::Pose last{};
  // True while the newest sample has been read but not kept. With step 5 and samples at x = 0, 3,
  // 6, 7, the loop keeps 0 and 6, and the 7 is added after it.
  bool have_last = false;
  while (std::getline(f, line)) {
    // The file is opened in binary, so a \r\n ending leaves its \r in the last cell, where
    // to_number() would reject the heading and with it the whole line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    double t, x, y, h;
    if (cells.size() != 4 || !to_number(cells[0], t) || !to_number(cells[1], x) ||
        !to_number(cells[2], y) || !to_number(cells[3], h))
      continue;
    last = {x, y, h};
    have_last = true;
    // The distance is taken from the last kept sample, not the last read one. Otherwise a slow
    // robot, moving less than `step` between samples, would never add a point.
    if (out.empty() || std::hypot(x - out.back().x, y - out.back().y) >= step) {
      out.push_back(last);
      have_last = false;
    }
  }
  if (have_last) out.push_back(last);
  return out;
}

// The end-pose error summary.json gives, -1 when it gives none.
double end_error(const fs::path& summary) {
  std::optional<std::string> text = sim::read_file(summary.string());
  if (!text) return -1;
  try {
    // `d` below is a reference into this document, so the document has to stay a named value for
    // as long as `d` is read.
    const sim::json::Value doc = sim::json::parse(*text);
    const sim::json::Value& d = doc["end"]["distance_mm"];
    // Negative distances are refused, so that -1 keeps its one meaning of unknown.
    if (d.kind == sim::json::Value::Kind::Number && d.n >= 0) return d.n;
  } catch (const std::runtime_error&) {
    // Not JSON, or no end pose: drawn without one, as runs.csv shows it.
  }
  return -1;
}

// A verdicts.json that is unreadable or lists nothing ends the program through an exception, while
// a bad entry only costs that entry. Runs keep the file's order, which the chart and its seed
// labels then follow. The result can be empty when every entry was left out.
std::vector<Run> read_runs(const fs::path& dir) {
  const std::string file = (dir / "verdicts.json").string();
  sim::json::Value verdicts;
  try {
    verdicts = sim::json::parse(sim::read_file_or_throw(file))["runs"];
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(file + " (scripts/campaign writes it with runs.csv): " + e.what());
  }
  if (verdicts.kind != sim::json::Value::Kind::Array || verdicts.items.empty())
    throw std::runtime_error(file + " lists no runs");
  std::vector<Run> runs;
  for (size_t i = 0; i < verdicts.items.size(); ++i) {
    const sim::json::Value& v = verdicts.items[i];
    Run run;
    try {
      double seed = v["seed"].n;
      // The seed becomes a folder name, so only whole numbers pass: 12.5 and NaN differ from their
      // floor, and infinity fails the size limit. The limit of 1e9 also keeps the cast within a
      // 32-bit long.
      if (v["seed"].kind != sim::json::Value::Kind::Number || seed != std::floor(seed) ||
          std::fabs(seed) > 1e9)
        throw std::runtime_error("no seed");
      run.seed = static_cast<long>(seed);
      // Any verdict other than "completed" counts as failed, and any answer other than "yes" as
      // not trustworthy.
      run.completed = v["verdict"].s == "completed";
      run.trustworthy = v["trustworthy"].s == "yes";
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "campaign-report: %s run %zu: %s; left out\n", file.c_str(), i + 1,
                   e.what());
      continue;
    }
    const fs::path run_dir = dir / ("seed-" + std::to_string(run.seed));
    run.end_mm = end_error(run_dir / "summary.json");
    // At 0.12 px per mm, 5 mm is 0.6 px, so the thinning drops only detail finer than a pixel.
    run.path = read_path(run_dir / "path.csv", 5);
    runs.push_back(std::move(run));
  }
  return runs;
}

constexpr Colour kCompleted{0.1, 0.55, 0.2};
constexpr Colour kFailed{0.85, 0.15, 0.1};
constexpr double kPathAlpha = 0.3;

// The scale of the course: 1000 mm takes 120 px, and one 500 mm grid square 60 px.
constexpr double kPxPerMm = 0.12;
constexpr double kMargin = 24;
constexpr double kTitle = 48;
constexpr double kChartWidth = 440;
constexpr double kLegend = 150;

// Only adds the two strokes to cairo's current path. The caller sets colour and line width and
// then calls cairo_stroke().
void cross(cairo_t* cr, double x, double y, double r) {
  cairo_move_to(cr, x - r, y - r);
  cairo_line_to(cr, x + r, y + r);
  cairo_move_to(cr, x - r, y + r);
  cairo_line_to(cr, x + r, y - r);
}

// The course, the planned route and every run's path, with room round each.
Bounds bounds_of(const sim::Scenario& sc, const std::vector<sim::Segment>& walls,
                 const std::vector<Run>& runs) {
  // The 150 mm kept round each point comes to 18 px on the page, so marks at the edge of the
  // course are not cut off.
  Bounds b;
  for (const auto& w : walls) {
    b.around(w.x0, w.y0, 150);
    b.around(w.x1, w.y1, 150);
  }
  for (const auto& p : sc.planned) b.around(p.x, p.y, 150);
  b.around(sc.start.x, sc.start.y, 150);
  for (const auto& r : runs)
    for (const auto& p : r.path) b.around(p.x, p.y, 150);
  return b;
}

// Lays out and paints the page. It keeps references to the scenario and the runs, so both must
// outlive it, but owns its walls. paint() changes no member, so it can be called again for another
// output.
class Report {
 public:
  Report(const sim::Scenario& sc, std::vector<sim::Segment> walls, const std::vector<Run>& runs)
      : sc_(sc),
        walls_(std::move(walls)),
        runs_(runs),
        view_(bounds_of(sc, walls_, runs), kPxPerMm, kMargin, kMargin + kTitle) {}

  double course_width() const { return view_.width_px(); }
  // A flat course still gets a body of 360 px, because the chart beside it takes its height from
  // here.
  double body_height() const { return std::max(view_.height_px(), 360.0); }
  double width() const { return kMargin * 3 + course_width() + kLegend + kChartWidth; }
  // The last 40 px hold the notes under the chart. With a body of 360 the page is 496 px high, the
  // axis lies at y = 412 and the lowest note at 484, so a further line of notes needs more height
  // here.
  double height() const { return kMargin * 2 + kTitle + body_height() + 40; }

  // Later calls cover earlier ones: the page is cleared first, and the runs' paths go over the
  // grid, walls and planned route.
  void paint(cairo_t* cr) const {
    clear_page(cr);
    title(cr);
    view_.grid(cr);
    view_.walls(cr, walls_, 3);
    view_.route(cr, sc_.planned);
    paths(cr);
    legend(cr);
    chart(cr);
  }

 private:
  double px(double x) const { return view_.px(x); }
  double py(double y) const { return view_.py(y); }

  void title(cairo_t* cr) const {
    size_t done = 0, untrusted = 0;
    std::string failed;
    for (const auto& r : runs_) {
      done += r.completed;
      untrusted += !r.trustworthy;
      if (!r.completed) failed += " " + std::to_string(r.seed);
    }
    char line[160];
    // snprintf cuts the line to fit the buffer if the scenario's name is very long. The failed
    // seeds are drawn from a string of their own and have no such limit.
    std::snprintf(line, sizeof line, "%s campaign: %zu runs, %zu completed, %zu not trustworthy",
                  sc_.name.c_str(), runs_.size(), done, untrusted);
    set(cr, kText);
    text(cr, kMargin, kMargin + 6, line, 14);
    if (!failed.empty()) text(cr, kMargin, kMargin + 26, "failed seeds:" + failed, 11);
  }

  // Failed runs drawn last, over the completed ones.
  void paths(cairo_t* cr) const {
    for (bool completed : {true, false}) {
      Colour c = completed ? kCompleted : kFailed;
      for (const auto& r : runs_) {
        if (r.completed != completed || r.path.empty()) continue;
        set(cr, c, kPathAlpha);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, px(r.path[0].x), py(r.path[0].y));
        for (const auto& p : r.path) cairo_line_to(cr, px(p.x), py(p.y));
        cairo_stroke(cr);
      }
      // A second loop, so that the arrows of this group lie on top of all its lines and not just
      // those drawn before them.
      for (const auto& r : runs_) {
        if (r.completed != completed || r.path.empty()) continue;
        // read_path() always keeps the last sample, so this is where the run's path really ended,
        // whatever the thinning dropped.
        const auto& e = r.path.back();
        set(cr, c, 0.8);
        arrow(cr, px(e.x), py(e.y), e.heading, 6);
        cairo_fill(cr);
      }
    }
  }

  void legend(cairo_t* cr) const {
    Legend rows(cr, kMargin + course_width() + 12, kMargin + kTitle + 8);
    rows.line(kWall, "wall", 3);
    rows.line(kPlan, "planned route", 1.5, true);
    rows.line(kCompleted, "completed run", 2);
    rows.line(kFailed, "failed run", 2);
    rows.arrow(kText, "end pose");
    rows.note("squares of 500 mm");
  }

  // End-pose error per run, in seed order; failed runs as crosses with their
  // seed, runs that are not trustworthy ringed.
  void chart(cairo_t* cr) const {
    // The 40 px to the left of the axis take the mm labels. On the other side, `right` stops 110
    // px short of the chart's width to leave room for the median's label.
    const double left = kMargin * 2 + course_width() + kLegend + 40;
    const double right = left + kChartWidth - 110;
    const double top = kMargin + kTitle + 20;
    const double bottom = top + body_height() - 40;
    // The scale covers at least 100 mm, so a campaign of tiny errors is not blown up to full
    // height, and cy() never divides by zero.
    double most = 100;
    std::vector<double> ends;
    for (const auto& r : runs_)
      if (r.end_mm >= 0) {
        most = std::max(most, r.end_mm);
        ends.push_back(r.end_mm);
      }
    double step = most > 2000 ? 1000 : most > 1000 ? 500 : most > 400 ? 100 : 50;
    // Rounds up to a whole grid step. A worst error of 930 gives step 100 and 930 * 1.08 = 1004.4,
    // so the axis ends at 1100.
    most = std::ceil(most * 1.08 / step) * step;  // room for the labels at the top
    // Page y grows downwards: 0 mm lies on `bottom` and `most` on `top`.
    auto cy = [&](double mm) { return bottom - (bottom - top) * mm / most; };
    // Spreads the runs evenly by index, not by seed value, 10 px in from both ends. A single run
    // goes in the middle, since the formula would divide by zero.
    auto cx = [&](size_t i) {
      return runs_.size() < 2 ? (left + right) / 2
                              : left + 10 + (right - left - 20) * i / (runs_.size() - 1.0);
    };

    set(cr, kText);
    text(cr, left - 40, top - 10, "end-pose error (mm) per run, in seed order", 12);
    cairo_set_line_width(cr, 1);
    for (double mm = 0; mm <= most + 0.5; mm += step) {
      set(cr, kGrid);
      cairo_move_to(cr, left, cy(mm));
      cairo_line_to(cr, right, cy(mm));
      cairo_stroke(cr);
      set(cr, kText);
      char label[32];
      std::snprintf(label, sizeof label, "%.0f", mm);
      text(cr, left - 36, cy(mm) + 4, label, 10);
    }
    if (!ends.empty()) {
      std::sort(ends.begin(), ends.end());
      size_t n = ends.size();
      // For an even count, the mean of the two middle values: 10, 20, 40, 90 gives 30. Runs
      // without an end pose have no part in it.
      double median = n % 2 ? ends[n / 2] : (ends[n / 2 - 1] + ends[n / 2]) / 2;
      set(cr, kPlan);
      double dash[] = {5, 3};
      cairo_set_dash(cr, dash, 2, 0);
      cairo_move_to(cr, left, cy(median));
      cairo_line_to(cr, right, cy(median));
      cairo_stroke(cr);
      // Without this reset the marks and axes drawn later would be dashed too.
      cairo_set_dash(cr, nullptr, 0, 0);
      char label[48];
      std::snprintf(label, sizeof label, "median %.0f", median);
      text(cr, right + 4, cy(median) + 4, label, 10);
    }
    for (size_t i = 0; i < runs_.size(); ++i) {
      const Run& r = runs_[i];
      double x = cx(i);
      // Handled before cy(), which would turn -1 into a point just under the axis. The mark is the
      // same for completed and failed runs, and the `continue` means it gets no ring.
      if (r.end_mm < 0) {
        // No end pose: a mark on the axis.
        set(cr, kFailed);
        cross(cr, x, bottom + 12, 3);
        cairo_stroke(cr);
        continue;
      }
      double y = cy(r.end_mm);
      // Set again for each run, because a ring leaves the width at 1.
      cairo_set_line_width(cr, 1.8);
      if (r.completed) {
        set(cr, kCompleted);
        circle(cr, x, y, 3.5);
        cairo_fill(cr);
      } else {
        set(cr, kFailed);
        cross(cr, x, y, 4);
        cairo_stroke(cr);
        text(cr, x + 5, y - 5, std::to_string(r.seed), 9);
      }
      if (!r.trustworthy) {
        set(cr, kText);
        cairo_set_line_width(cr, 1);
        circle(cr, x, y, 7);
        cairo_stroke(cr);
      }
    }
    set(cr, kText);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, left, top);
    cairo_line_to(cr, left, bottom);
    cairo_line_to(cr, right, bottom);
    cairo_stroke(cr);
    // Every run's seed under the axis, or every few when they would crowd.
    const size_t every = std::max<size_t>(1, (runs_.size() + 19) / 20);
    // The rounded-up division allows at most 20 labels: 20 runs are all labelled, while 45 runs
    // give (45 + 19) / 20 = 3, so every third one is.
    for (size_t i = 0; i < runs_.size(); i += every)
      text(cr, cx(i) - 6, bottom + 26, std::to_string(runs_[i].seed), 9);
    text(cr, left, bottom + 42, "seed", 10);
    text(cr, left, bottom + 58, "dot: completed, cross: failed, ring: not trustworthy,", 10);
    text(cr, left, bottom + 72, "cross under the axis: no end pose", 10);
  }

  const sim::Scenario& sc_;
  std::vector<sim::Segment> walls_;
  const std::vector<Run>& runs_;
  CourseView view_;
};

}  // namespace

// Exits with 2 for wrong usage or a scenario that does not load, 1 when the campaign's data cannot
// be read or an output written, and 0 on success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs(
        "usage: campaign-report SCENARIO.toml CAMPAIGN_DIR\n"
        "Draws CAMPAIGN_DIR/report.svg and report.png from the campaign's verdicts,\n"
        "CAMPAIGN_DIR/verdicts.json, and each run's summary.json and path.csv in\n"
        "CAMPAIGN_DIR/seed-<seed>/, on the scenario's course and route; report.html\n"
        "shows the picture above runs.csv's table.\n",
        stderr);
    return 2;
  }
  sim::Scenario scenario;
  try {
    scenario = sim::load_scenario(argv[1]);
  } catch (const sim::ScenarioError& e) {
    std::fprintf(stderr, "campaign-report: %s\n", e.what());
    return 2;
  }
  const fs::path dir = argv[2];
  try {
    // Declared before the report, which only refers to it.
    std::vector<Run> runs = read_runs(dir);
    Report report(scenario, sim::Course::parse(scenario.course_csv).walls(), runs);
    write_picture(
        report.width(), report.height(), [&](cairo_t* cr) { report.paint(cr); },
        (dir / "report.svg").string(), (dir / "report.png").string());
    // Has to follow write_picture(), because the page takes in the report.png just written.
    sim::write_campaign_page(dir.string());  // report.html: the picture, the runs' table
  } catch (const std::exception& e) {
    std::fprintf(stderr, "campaign-report: %s\n", e.what());
    return 1;
  }
  return 0;
}
