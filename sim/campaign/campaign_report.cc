// campaign-report: the picture of a campaign (scripts/campaign), drawn with
// cairo onto report.svg and report.png in the campaign's folder.
//
//   campaign-report SCENARIO.toml CAMPAIGN_DIR
//
// Reads CAMPAIGN_DIR/runs.csv (columns seed, verdict, end_mm, trustworthy, by
// name) and each run's true path CAMPAIGN_DIR/seed-<seed>/path.csv; the
// scenario gives the course's walls and the planned route. Left: the course,
// every run's path thin and half transparent, completed and failed in two
// colours, the end poses as marks. Right: each run's end-pose error.
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/world/course.h"
#include "sim/world/geometry.h"

namespace fs = std::filesystem;

namespace {

struct Run {
  long seed = 0;
  bool completed = false;
  bool trustworthy = false;
  double end_mm = -1;          // -1: unknown
  std::vector<sim::Pose> path;  // thinned
};

// CSV as Python's csv module writes it: fields quoted when they hold a comma,
// a quote or a line end, quotes doubled, lines ending in \r\n or \n.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (any || !field.empty()) row.push_back(field);
      if (!row.empty()) rows.push_back(row);
      row.clear();
      field.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (any || !field.empty()) row.push_back(field);
  if (!row.empty()) rows.push_back(row);
  return rows;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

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
  std::ifstream f(p, std::ios::binary);
  std::string line;
  sim::Pose last{};
  bool have_last = false;
  while (std::getline(f, line)) {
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
    if (out.empty() || std::hypot(x - out.back().x, y - out.back().y) >= step) {
      out.push_back(last);
      have_last = false;
    }
  }
  if (have_last) out.push_back(last);
  return out;
}

std::vector<Run> read_runs(const fs::path& dir) {
  auto rows = parse_csv(read_file(dir / "runs.csv"));
  if (rows.empty()) throw std::runtime_error((dir / "runs.csv").string() + " is empty");
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < rows[0].size(); ++i) column[rows[0][i]] = i;
  for (const char* name : {"seed", "verdict", "end_mm", "trustworthy"})
    if (!column.count(name))
      throw std::runtime_error((dir / "runs.csv").string() + " has no column " + name);
  auto cell = [&](const std::vector<std::string>& row, const char* name) {
    size_t i = column[name];
    return i < row.size() ? row[i] : std::string();
  };
  std::vector<Run> runs;
  for (size_t r = 1; r < rows.size(); ++r) {
    Run run;
    double seed;
    if (!to_number(cell(rows[r], "seed"), seed) || seed != std::floor(seed) ||
        std::fabs(seed) > 1e9) {
      std::fprintf(stderr, "campaign-report: runs.csv row %zu has no seed; left out\n", r + 1);
      continue;
    }
    run.seed = static_cast<long>(seed);
    run.completed = cell(rows[r], "verdict") == "completed";
    run.trustworthy = cell(rows[r], "trustworthy") == "yes";
    double end;
    if (to_number(cell(rows[r], "end_mm"), end) && end >= 0) run.end_mm = end;
    run.path = read_path(dir / ("seed-" + std::to_string(run.seed)) / "path.csv", 5);
    runs.push_back(std::move(run));
  }
  return runs;
}

struct Colour {
  double r, g, b;
};
constexpr Colour kGrid{0.88, 0.88, 0.88};
constexpr Colour kWall{0.1, 0.1, 0.1};
constexpr Colour kPlan{0.15, 0.35, 0.85};
constexpr Colour kCompleted{0.1, 0.55, 0.2};
constexpr Colour kFailed{0.85, 0.15, 0.1};
constexpr Colour kText{0.1, 0.1, 0.1};
constexpr double kPathAlpha = 0.3;

constexpr double kPxPerMm = 0.12;
constexpr double kMargin = 24;
constexpr double kTitle = 48;
constexpr double kChartWidth = 440;
constexpr double kLegend = 150;

void set(cairo_t* cr, Colour c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void text(cairo_t* cr, double x, double y, const std::string& s, double size = 11) {
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}

void dot(cairo_t* cr, double x, double y, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
}

void cross(cairo_t* cr, double x, double y, double r) {
  cairo_move_to(cr, x - r, y - r);
  cairo_line_to(cr, x + r, y + r);
  cairo_move_to(cr, x - r, y + r);
  cairo_line_to(cr, x + r, y - r);
}

// A triangle at (x, y) on the page pointing along `heading` (course degrees).
void arrow(cairo_t* cr, double x, double y, double heading, double size) {
  double a = sim::radians(heading);
  double fx = std::sin(a), fy = -std::cos(a);
  cairo_move_to(cr, x + fx * size, y + fy * size);
  cairo_line_to(cr, x - (fx + fy) * size * 0.6, y - (fy - fx) * size * 0.6);
  cairo_line_to(cr, x - (fx - fy) * size * 0.6, y - (fy + fx) * size * 0.6);
  cairo_close_path(cr);
}

class Report {
 public:
  Report(const sim::Scenario& sc, std::vector<sim::Segment> walls, const std::vector<Run>& runs)
      : sc_(sc), walls_(std::move(walls)), runs_(runs) {
    x0_ = y0_ = 1e18;
    x1_ = y1_ = -1e18;
    auto add = [&](double x, double y) {
      x0_ = std::min(x0_, x - 150);
      y0_ = std::min(y0_, y - 150);
      x1_ = std::max(x1_, x + 150);
      y1_ = std::max(y1_, y + 150);
    };
    for (const auto& w : walls_) {
      add(w.x0, w.y0);
      add(w.x1, w.y1);
    }
    for (const auto& p : sc_.planned) add(p.x, p.y);
    add(sc_.start.x, sc_.start.y);
    for (const auto& r : runs_)
      for (const auto& p : r.path) add(p.x, p.y);
    x0_ = std::floor(x0_ / sim::kSquareMm) * sim::kSquareMm;
    y0_ = std::floor(y0_ / sim::kSquareMm) * sim::kSquareMm;
    x1_ = std::ceil(x1_ / sim::kSquareMm) * sim::kSquareMm;
    y1_ = std::ceil(y1_ / sim::kSquareMm) * sim::kSquareMm;
  }

  double course_width() const { return (x1_ - x0_) * kPxPerMm; }
  double body_height() const { return std::max((y1_ - y0_) * kPxPerMm, 360.0); }
  double width() const { return kMargin * 3 + course_width() + kLegend + kChartWidth; }
  double height() const { return kMargin * 2 + kTitle + body_height() + 40; }

  void paint(cairo_t* cr) const {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    title(cr);
    course(cr);
    paths(cr);
    legend(cr);
    chart(cr);
  }

 private:
  double px(double x) const { return kMargin + (x - x0_) * kPxPerMm; }
  double py(double y) const { return kMargin + kTitle + (y1_ - y) * kPxPerMm; }

  void title(cairo_t* cr) const {
    size_t done = 0, untrusted = 0;
    std::string failed;
    for (const auto& r : runs_) {
      done += r.completed;
      untrusted += !r.trustworthy;
      if (!r.completed) failed += " " + std::to_string(r.seed);
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s campaign: %zu runs, %zu completed, %zu not trustworthy",
                  sc_.name.c_str(), runs_.size(), done, untrusted);
    set(cr, kText);
    text(cr, kMargin, kMargin + 6, line, 14);
    if (!failed.empty()) text(cr, kMargin, kMargin + 26, "failed seeds:" + failed, 11);
  }

  void course(cairo_t* cr) const {
    set(cr, kGrid);
    cairo_set_line_width(cr, 1);
    for (double x = x0_; x <= x1_ + 1; x += sim::kSquareMm) {
      cairo_move_to(cr, px(x), py(y0_));
      cairo_line_to(cr, px(x), py(y1_));
    }
    for (double y = y0_; y <= y1_ + 1; y += sim::kSquareMm) {
      cairo_move_to(cr, px(x0_), py(y));
      cairo_line_to(cr, px(x1_), py(y));
    }
    cairo_stroke(cr);
    set(cr, kWall);
    cairo_set_line_width(cr, 3);
    for (const auto& w : walls_) {
      cairo_move_to(cr, px(w.x0), py(w.y0));
      cairo_line_to(cr, px(w.x1), py(w.y1));
    }
    cairo_stroke(cr);
    if (sc_.planned.empty()) return;
    set(cr, kPlan);
    cairo_set_line_width(cr, 1.5);
    double dash[] = {6, 4};
    cairo_set_dash(cr, dash, 2, 0);
    for (size_t i = 0; i < sc_.planned.size(); ++i) {
      const auto& p = sc_.planned[i];
      if (i == 0)
        cairo_move_to(cr, px(p.x), py(p.y));
      else
        cairo_line_to(cr, px(p.x), py(p.y));
    }
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    for (const auto& p : sc_.planned) dot(cr, px(p.x), py(p.y), 3.5);
    cairo_stroke(cr);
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
      for (const auto& r : runs_) {
        if (r.completed != completed || r.path.empty()) continue;
        const auto& e = r.path.back();
        set(cr, c, 0.8);
        arrow(cr, px(e.x), py(e.y), e.heading, 6);
        cairo_fill(cr);
      }
    }
  }

  void legend(cairo_t* cr) const {
    double x = kMargin + course_width() + 12, y = kMargin + kTitle + 8;
    auto row = [&](Colour c, const char* what, const std::function<void()>& mark) {
      set(cr, c);
      mark();
      set(cr, kText);
      text(cr, x + 30, y + 4, what);
      y += 20;
    };
    auto line = [&](double width, bool dashed) {
      return [=, &x, &y] {
        double dash[] = {6, 4};
        cairo_set_dash(cr, dash, dashed ? 2 : 0, 0);
        cairo_set_line_width(cr, width);
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + 22, y);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
      };
    };
    row(kWall, "wall", line(3, false));
    row(kPlan, "planned route", line(1.5, true));
    row(kCompleted, "completed run", line(2, false));
    row(kFailed, "failed run", line(2, false));
    row(kText, "end pose", [&] {
      arrow(cr, x + 11, y, 90, 7);
      cairo_fill(cr);
    });
    set(cr, kText);
    text(cr, x, y + 6, "squares of 500 mm", 10);
  }

  // End-pose error per run, in seed order; failed runs as crosses with their
  // seed, runs that are not trustworthy ringed.
  void chart(cairo_t* cr) const {
    const double left = kMargin * 2 + course_width() + kLegend + 40;
    const double right = left + kChartWidth - 110;
    const double top = kMargin + kTitle + 20;
    const double bottom = top + body_height() - 40;
    double most = 100;
    std::vector<double> ends;
    for (const auto& r : runs_)
      if (r.end_mm >= 0) {
        most = std::max(most, r.end_mm);
        ends.push_back(r.end_mm);
      }
    double step = most > 2000 ? 1000 : most > 1000 ? 500 : most > 400 ? 100 : 50;
    most = std::ceil(most * 1.08 / step) * step;  // room for the labels at the top
    auto cy = [&](double mm) { return bottom - (bottom - top) * mm / most; };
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
      double median = n % 2 ? ends[n / 2] : (ends[n / 2 - 1] + ends[n / 2]) / 2;
      set(cr, kPlan);
      double dash[] = {5, 3};
      cairo_set_dash(cr, dash, 2, 0);
      cairo_move_to(cr, left, cy(median));
      cairo_line_to(cr, right, cy(median));
      cairo_stroke(cr);
      cairo_set_dash(cr, nullptr, 0, 0);
      char label[48];
      std::snprintf(label, sizeof label, "median %.0f", median);
      text(cr, right + 4, cy(median) + 4, label, 10);
    }
    for (size_t i = 0; i < runs_.size(); ++i) {
      const Run& r = runs_[i];
      double x = cx(i);
      if (r.end_mm < 0) {
        // No end pose: a mark on the axis.
        set(cr, kFailed);
        cross(cr, x, bottom + 12, 3);
        cairo_stroke(cr);
        continue;
      }
      double y = cy(r.end_mm);
      cairo_set_line_width(cr, 1.8);
      if (r.completed) {
        set(cr, kCompleted);
        dot(cr, x, y, 3.5);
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
        dot(cr, x, y, 7);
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
    for (size_t i = 0; i < runs_.size(); i += every)
      text(cr, cx(i) - 6, bottom + 26, std::to_string(runs_[i].seed), 9);
    text(cr, left, bottom + 42, "seed", 10);
    text(cr, left, bottom + 58, "dot: completed, cross: failed, ring: not trustworthy,", 10);
    text(cr, left, bottom + 72, "cross under the axis: no end pose", 10);
  }

  const sim::Scenario& sc_;
  std::vector<sim::Segment> walls_;
  const std::vector<Run>& runs_;
  double x0_, y0_, x1_, y1_;
};

void write(const Report& report, const fs::path& svg_path, const fs::path& png_path) {
  double w = std::ceil(report.width()), h = std::ceil(report.height());
  cairo_surface_t* svg = cairo_svg_surface_create(svg_path.c_str(), w, h);
  cairo_t* cr = cairo_create(svg);
  report.paint(cr);
  cairo_destroy(cr);
  cairo_surface_finish(svg);
  cairo_status_t status = cairo_surface_status(svg);
  cairo_surface_destroy(svg);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot write " + svg_path.string() + ": " +
                             cairo_status_to_string(status));
  cairo_surface_t* png =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
  cr = cairo_create(png);
  report.paint(cr);
  cairo_destroy(cr);
  status = cairo_surface_write_to_png(png, png_path.c_str());
  cairo_surface_destroy(png);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot write " + png_path.string() + ": " +
                             cairo_status_to_string(status));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs(
        "usage: campaign-report SCENARIO.toml CAMPAIGN_DIR\n"
        "Draws CAMPAIGN_DIR/report.svg and report.png from CAMPAIGN_DIR/runs.csv and each\n"
        "run's CAMPAIGN_DIR/seed-<seed>/path.csv, on the scenario's course and route.\n",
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
    std::vector<Run> runs = read_runs(dir);
    Report report(scenario, sim::Course::parse(scenario.course_csv).walls(), runs);
    write(report, dir / "report.svg", dir / "report.png");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "campaign-report: %s\n", e.what());
    return 1;
  }
  return 0;
}
