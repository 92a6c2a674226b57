// The picture of a run, drawn once with cairo onto an SVG and onto a PNG.
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include "sim/report/report.h"

namespace sim {

namespace {

constexpr double kPxPerMm = 0.14;
constexpr double kMarginPx = 24;
constexpr double kTitlePx = 40;
constexpr double kLegendPx = 200;

struct Bounds {
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  void add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  bool empty() const { return x1 < x0; }
};

struct Colour {
  double r, g, b;
};
constexpr Colour kGrid{0.88, 0.88, 0.88};
constexpr Colour kWall{0.1, 0.1, 0.1};
constexpr Colour kPlan{0.15, 0.35, 0.85};
constexpr Colour kPath{0.85, 0.15, 0.1};
constexpr Colour kContact{0.95, 0.55, 0.0};
constexpr Colour kPhoto{0.45, 0.1, 0.6};
constexpr Colour kStart{0.1, 0.6, 0.2};
constexpr Colour kText{0.1, 0.1, 0.1};

void set(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

class Painter {
 public:
  Painter(const RunRecord& run, const Scenario& scenario) : run_(run), sc_(scenario) {
    for (const auto& w : run.walls) {
      b_.add(w.x0, w.y0);
      b_.add(w.x1, w.y1);
    }
    // Room for the robot round what it drove and saw.
    auto around = [&](double x, double y) {
      b_.add(x - 150, y - 150);
      b_.add(x + 150, y + 150);
    };
    for (const auto& p : run.path) around(p.x, p.y);
    for (const auto& p : scenario.planned) around(p.x, p.y);
    if (scenario.ball) {
      around(scenario.ball->x, scenario.ball->y);
      for (const auto& h : scenario.ball->hideouts) around(h.x, h.y);
    }
    around(scenario.start.x, scenario.start.y);
    // Whole squares.
    b_.x0 = std::floor(b_.x0 / kSquareMm) * kSquareMm;
    b_.y0 = std::floor(b_.y0 / kSquareMm) * kSquareMm;
    b_.x1 = std::ceil(b_.x1 / kSquareMm) * kSquareMm;
    b_.y1 = std::ceil(b_.y1 / kSquareMm) * kSquareMm;
  }

  double width() const { return (b_.x1 - b_.x0) * kPxPerMm + 2 * kMarginPx + kLegendPx; }
  double height() const {
    return std::max((b_.y1 - b_.y0) * kPxPerMm, 290.0) + 2 * kMarginPx + kTitlePx;
  }

  void paint(cairo_t* cr) const {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    title(cr);
    grid(cr);
    walls(cr);
    plan(cr);
    ball(cr);
    path(cr);
    contacts(cr);
    photos(cr);
    legend(cr);
  }

 private:
  double px(double x) const { return kMarginPx + (x - b_.x0) * kPxPerMm; }
  double py(double y) const { return kMarginPx + kTitlePx + (b_.y1 - y) * kPxPerMm; }

  void text(cairo_t* cr, double x, double y, const std::string& s, double size = 11) const {
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
  }

  void title(cairo_t* cr) const {
    set(cr, kText);
    char line[256];
    std::snprintf(line, sizeof line, "%s: %s, %.1f s", run_.scenario.c_str(), run_.program.c_str(),
                  run_.duration);
    text(cr, kMarginPx, kMarginPx + 6, line, 14);
    text(cr, kMarginPx, kMarginPx + 24, run_.stop_reason, 11);
  }

  void grid(cairo_t* cr) const {
    set(cr, kGrid);
    cairo_set_line_width(cr, 1);
    for (double x = b_.x0; x <= b_.x1 + 1; x += kSquareMm) {
      cairo_move_to(cr, px(x), py(b_.y0));
      cairo_line_to(cr, px(x), py(b_.y1));
    }
    for (double y = b_.y0; y <= b_.y1 + 1; y += kSquareMm) {
      cairo_move_to(cr, px(b_.x0), py(y));
      cairo_line_to(cr, px(b_.x1), py(y));
    }
    cairo_stroke(cr);
  }

  void walls(cairo_t* cr) const {
    set(cr, kWall);
    cairo_set_line_width(cr, 3.5);
    for (const auto& w : run_.walls) {
      cairo_move_to(cr, px(w.x0), py(w.y0));
      cairo_line_to(cr, px(w.x1), py(w.y1));
    }
    cairo_stroke(cr);
  }

  void plan(cairo_t* cr) const {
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
    for (const auto& p : sc_.planned) {
      cairo_arc(cr, px(p.x), py(p.y), 3.5, 0, 2 * std::numbers::pi);
      cairo_stroke(cr);
    }
    for (const auto& t : sc_.planned_photos) {
      cairo_rectangle(cr, px(t.x) - 5, py(t.y) - 5, 10, 10);
      cairo_stroke(cr);
    }
  }

  void ball(cairo_t* cr) const {
    if (!sc_.ball) return;
    const auto& b = *sc_.ball;
    // Where the ball lies at the end: where the thief last ran to, if it ran.
    double x = b.x, y = b.y;
    for (const auto& e : run_.events) {
      if (e.kind != EventKind::Thief) continue;
      x = e.place.x;
      y = e.place.y;
    }
    set(cr, ball_colour());
    const double radius = std::max(4.0, b.radius * kPxPerMm);
    cairo_arc(cr, px(x), py(y), radius, 0, 2 * std::numbers::pi);
    cairo_fill_preserve(cr);
    set(cr, kText);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The other places the thief lies or may run to: their outline only.
    std::vector<Point> places{{b.x, b.y}};
    places.insert(places.end(), b.hideouts.begin(), b.hideouts.end());
    if (b.hideouts.empty()) return;
    for (const auto& h : places) {
      if (h.x == x && h.y == y) continue;
      cairo_new_sub_path(cr);
      cairo_arc(cr, px(h.x), py(h.y), radius, 0, 2 * std::numbers::pi);
    }
    cairo_stroke(cr);
  }

  // A triangle pointing along the heading.
  // (cx, cy) on the page.
  static void arrow(cairo_t* cr, double cx, double cy, double heading, double size) {
    double a = radians(heading);
    double fx = std::sin(a), fy = -std::cos(a);  // on the page, y grows down
    cairo_move_to(cr, cx + fx * size, cy + fy * size);
    cairo_line_to(cr, cx - fx * size * 0.6 - fy * size * 0.6,
                  cy - fy * size * 0.6 + fx * size * 0.6);
    cairo_line_to(cr, cx - fx * size * 0.6 + fy * size * 0.6,
                  cy - fy * size * 0.6 - fx * size * 0.6);
    cairo_close_path(cr);
    cairo_fill(cr);
  }

  void path(cairo_t* cr) const {
    set(cr, kStart);
    arrow(cr, px(sc_.start.x), py(sc_.start.y), sc_.start.heading, 9);
    if (run_.path.empty()) return;
    set(cr, kPath);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, px(run_.path[0].x), py(run_.path[0].y));
    for (const auto& p : run_.path) cairo_line_to(cr, px(p.x), py(p.y));
    cairo_stroke(cr);
    const auto& end = run_.path.back();
    arrow(cr, px(end.x), py(end.y), end.heading, 9);
  }

  void contacts(cairo_t* cr) const {
    for (const auto& e : run_.events) {
      if (e.kind != EventKind::Contact) continue;
      set(cr, kContact);
      cairo_arc(cr, px(e.x), py(e.y), 5, 0, 2 * std::numbers::pi);
      cairo_fill(cr);
      set(cr, kText);
      text(cr, px(e.x) + 6, py(e.y) + 4, e.detail.substr(0, 1), 9);
    }
  }

  void photos(cairo_t* cr) const {
    for (const auto& e : run_.events) {
      if (e.kind != EventKind::Photo || e.detail.rfind("treasure_", 0) != 0) continue;
      set(cr, kPhoto);
      cairo_rectangle(cr, px(e.x) - 4, py(e.y) - 4, 8, 8);
      cairo_fill(cr);
      std::string n = e.detail.substr(9);
      n = "T" + n.substr(0, n.find('.'));
      text(cr, px(e.x) + 6, py(e.y) - 6, n, 10);
    }
  }

  // One row per kind of mark drawn above, in its own colour and shape.
  enum class Mark { Line, Dashed, Disc, Ring, SmallRing, Square, Box, Arrow };
  void legend(cairo_t* cr) const {
    double x = width() - kLegendPx + 8;
    double y = kMarginPx + kTitlePx + 8;
    auto row = [&](Colour c, const char* what, Mark mark) {
      set(cr, c);
      cairo_set_line_width(cr, mark == Mark::Dashed ? 1.5 : 2);
      switch (mark) {
        case Mark::Line:
        case Mark::Dashed:
          if (mark == Mark::Dashed) {
            double dash[] = {6, 4};
            cairo_set_dash(cr, dash, 2, 0);
          }
          cairo_move_to(cr, x, y);
          cairo_line_to(cr, x + 22, y);
          cairo_stroke(cr);
          cairo_set_dash(cr, nullptr, 0, 0);
          break;
        case Mark::Disc:
        case Mark::Ring:
        case Mark::SmallRing:
          cairo_new_sub_path(cr);
          cairo_arc(cr, x + 11, y, mark == Mark::SmallRing ? 3.5 : 5, 0, 2 * std::numbers::pi);
          if (mark == Mark::Disc) {
            cairo_fill(cr);
          } else {
            cairo_set_line_width(cr, mark == Mark::SmallRing ? 1.5 : 1);
            cairo_stroke(cr);
          }
          break;
        case Mark::Square:
          cairo_rectangle(cr, x + 7, y - 4, 8, 8);
          cairo_fill(cr);
          break;
        case Mark::Box:
          cairo_set_line_width(cr, 1.5);
          cairo_rectangle(cr, x + 6, y - 5, 10, 10);
          cairo_stroke(cr);
          break;
        case Mark::Arrow:
          arrow(cr, x + 11, y, 90, 7);
          break;
      }
      set(cr, kText);
      text(cr, x + 30, y + 4, what, 11);
      y += 20;
    };
    row(kWall, "wall", Mark::Line);
    if (!sc_.planned.empty()) {
      row(kPlan, "planned route", Mark::Dashed);
      row(kPlan, "planned point", Mark::SmallRing);
    }
    if (!sc_.planned_photos.empty()) row(kPlan, "planned photo spot", Mark::Box);
    row(kPath, "path driven", Mark::Line);
    row(kStart, "start", Mark::Arrow);
    row(kPath, "end", Mark::Arrow);
    row(kContact, "contact (f, l, r: bumper)", Mark::Disc);
    row(kPhoto, "treasure photo, Tn", Mark::Square);
    if (sc_.ball) row(ball_colour(), "ball (at the end)", Mark::Disc);
    if (sc_.ball && !sc_.ball->hideouts.empty()) row(kText, "the thief's other places", Mark::Ring);
    set(cr, kText);
    text(cr, x, y + 6, "grey squares: 500 mm", 10);
  }

  Colour ball_colour() const {
    return sc_.ball && sc_.ball->colour == 'b' ? Colour{0.1, 0.3, 0.95} : Colour{0.9, 0.1, 0.1};
  }

  const RunRecord& run_;
  const Scenario& sc_;
  Bounds b_;
};

}  // namespace

void draw_run(const RunRecord& run, const Scenario& scenario, const std::string& svg_path,
              const std::string& png_path) {
  Painter painter(run, scenario);
  double w = std::ceil(painter.width()), h = std::ceil(painter.height());

  cairo_surface_t* svg = cairo_svg_surface_create(svg_path.c_str(), w, h);
  cairo_t* cr = cairo_create(svg);
  painter.paint(cr);
  cairo_destroy(cr);
  cairo_surface_finish(svg);
  cairo_status_t svg_status = cairo_surface_status(svg);
  cairo_surface_destroy(svg);
  if (svg_status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot write " + svg_path + ": " +
                             cairo_status_to_string(svg_status));

  cairo_surface_t* png =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
  cr = cairo_create(png);
  painter.paint(cr);
  cairo_destroy(cr);
  cairo_status_t png_status = cairo_surface_write_to_png(png, png_path.c_str());
  cairo_surface_destroy(png);
  if (png_status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot write " + png_path + ": " +
                             cairo_status_to_string(png_status));
}

}  // namespace sim
