// The picture of a run, drawn once with cairo onto an SVG and onto a PNG.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "sim/report/drawing.h"
#include "sim/report/report.h"

namespace sim {

namespace {

using namespace drawing;

// A 500 mm square of the grid comes out 70 px wide.
constexpr double kPxPerMm = 0.14;
constexpr double kMarginPx = 24;
constexpr double kTitlePx = 40;
constexpr double kLegendPx = 200;

constexpr Colour kPath{0.85, 0.15, 0.1};
constexpr Colour kContact{0.95, 0.55, 0.0};
constexpr Colour kPhoto{0.45, 0.1, 0.6};
constexpr Colour kStart{0.1, 0.6, 0.2};

// The walls, and room for the robot round what it drove and saw.
Bounds bounds_of(const RunRecord& run, const Scenario& scenario) {
  Bounds b;
  for (const auto& w : run.walls) {
    b.add(w.x0, w.y0);
    b.add(w.x1, w.y1);
  }
  // 150 mm to each side is 21 px on the page.
  for (const auto& p : run.path) b.around(p.x, p.y, 150);
  for (const auto& p : scenario.planned) b.around(p.x, p.y, 150);
  if (scenario.ball) {
    b.around(scenario.ball->x, scenario.ball->y, 150);
    for (const auto& h : scenario.ball->hideouts) b.around(h.x, h.y, 150);
  }
  // The start is added whatever the run holds, so the bounds enclose a real area even without
  // walls, path or plan.
  b.around(scenario.start.x, scenario.start.y, 150);
  return b;
}

// Keeps references to the run and the scenario, which must outlive it. Painting changes no member,
// so the same painter can paint several surfaces alike.
class Painter {
 public:
  Painter(const RunRecord& run, const Scenario& scenario)
      : run_(run),
        sc_(scenario),
        view_(bounds_of(run, scenario), kPxPerMm, kMarginPx, kMarginPx + kTitlePx) {}

  double width() const { return view_.width_px() + 2 * kMarginPx + kLegendPx; }
  // The legend stands beside the course and needs its own height: a course 1000 mm high would take
  // only 140 px, so the page allows 290.
  double height() const { return std::max(view_.height_px(), 290.0) + 2 * kMarginPx + kTitlePx; }

  // The order is that of the layers, later marks covering earlier ones: the driven path lies over
  // the plan and the ball, and contacts and photos lie over the path.
  void paint(cairo_t* cr) const {
    clear_page(cr);
    title(cr);
    view_.grid(cr);
    view_.walls(cr, run_.walls, 3.5);
    view_.route(cr, sc_.planned);
    photo_spots(cr);
    ball(cr);
    path(cr);
    contacts(cr);
    photos(cr);
    legend(cr);
  }

 private:
  double px(double x) const { return view_.px(x); }
  double py(double y) const { return view_.py(y); }

  void title(cairo_t* cr) const {
    set(cr, kText);
    char line[256];
    // A longer title is cut to fit the buffer.
    std::snprintf(line, sizeof line, "%s: %s, %.1f s", run_.scenario.c_str(), run_.program.c_str(),
                  run_.duration);
    text(cr, kMarginPx, kMarginPx + 6, line, 14);
    text(cr, kMarginPx, kMarginPx + 24, run_.stop_reason, 11);
  }

  void photo_spots(cairo_t* cr) const {
    set(cr, kPlan);
    cairo_set_line_width(cr, 1.5);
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
    // Runs through to the end without a break, so the last thief event in the list decides.
    for (const auto& e : run_.events) {
      if (e.kind != EventKind::Thief) continue;
      x = e.place.x;
      y = e.place.y;
    }
    set(cr, ball_colour());
    // A small ball stays visible: a radius of 20 mm would be 2.8 px and is drawn as 4.
    const double radius = std::max(4.0, b.radius * kPxPerMm);
    circle(cr, px(x), py(y), radius);
    // Keeps the circle as the current path, so the stroke below outlines the same disc.
    cairo_fill_preserve(cr);
    set(cr, kText);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The other places the thief lies or may run to: their outline only.
    std::vector<Point> places{{b.x, b.y}};
    // The first place is in the list too, so it gets a ring once the thief has left it.
    places.insert(places.end(), b.hideouts.begin(), b.hideouts.end());
    if (b.hideouts.empty()) return;
    for (const auto& h : places) {
      // Leaves out the place already drawn filled; the coordinates are compared exactly, without a
      // tolerance.
      if (h.x == x && h.y == y) continue;
      circle(cr, px(h.x), py(h.y), radius);
    }
    // Each circle is a path of its own, so one stroke draws all the rings with no lines between
    // them.
    cairo_stroke(cr);
  }

  void path(cairo_t* cr) const {
    set(cr, kStart);
    // Drawn before the test for an empty path, so a run that recorded no movement still shows its
    // start.
    arrow(cr, px(sc_.start.x), py(sc_.start.y), sc_.start.heading, 9);
    cairo_fill(cr);
    if (run_.path.empty()) return;
    set(cr, kPath);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, px(run_.path[0].x), py(run_.path[0].y));
    // Begins with the first point again; with round line ends, a path of a single point still
    // shows as a dot.
    for (const auto& p : run_.path) cairo_line_to(cr, px(p.x), py(p.y));
    cairo_stroke(cr);
    const auto& end = run_.path.back();
    arrow(cr, px(end.x), py(end.y), end.heading, 9);
    cairo_fill(cr);
  }

  void contacts(cairo_t* cr) const {
    for (const auto& e : run_.events) {
      if (e.kind != EventKind::Contact) continue;
      set(cr, kContact);
      circle(cr, px(e.x), py(e.y), 5);
      cairo_fill(cr);
      set(cr, kText);
      text(cr, px(e.x) + 6, py(e.y) + 4, std::string(bumper_name(e.bumper), 1), 9);
    }
  }

  void photos(cairo_t* cr) const {
    for (const auto& e : run_.events) {
      if (e.kind != EventKind::Photo) continue;
      // Only names of the treasure form are marked, so the ball finder's repeated pictures leave
      // nothing on the page.
      const std::optional<int> n = treasure_number(e.file);
      if (!n) continue;
      set(cr, kPhoto);
      cairo_rectangle(cr, px(e.x) - 4, py(e.y) - 4, 8, 8);
      cairo_fill(cr);
      text(cr, px(e.x) + 6, py(e.y) - 6, "T" + std::to_string(*n), 10);
    }
  }

  // One row per kind of mark drawn above, in its own colour and shape.
  void legend(cairo_t* cr) const {
    // The column begins 8 px beyond the course's right margin, level with the top of the course
    // plus 8 px.
    Legend rows(cr, width() - kLegendPx + 8, kMarginPx + kTitlePx + 8);
    auto ring = [cr](double radius, double line_width) {
      // Copies the radius and line width, since this function is called after ring() has returned
      // and its parameters are gone.
      return [=](double x, double y) {
        cairo_set_line_width(cr, line_width);
        // Half of the 22 px a legend's mark is wide, which centres the ring.
        circle(cr, x + 11, y, radius);
        cairo_stroke(cr);
      };
    };
    auto disc = [cr](double x, double y) {
      circle(cr, x + 11, y, 5);
      cairo_fill(cr);
    };
    rows.line(kWall, "wall", 2);
    // Rows for the plan and the ball appear only when the scenario has them, so the legend
    // explains no mark that cannot occur.
    if (!sc_.planned.empty()) {
      rows.line(kPlan, "planned route", 1.5, true);
      rows.row(kPlan, "planned point", ring(3.5, 1.5));
    }
    if (!sc_.planned_photos.empty())
      rows.row(kPlan, "planned photo spot", [cr](double x, double y) {
        cairo_set_line_width(cr, 1.5);
        cairo_rectangle(cr, x + 6, y - 5, 10, 10);
        cairo_stroke(cr);
      });
    rows.line(kPath, "path driven", 2);
    rows.arrow(kStart, "start");
    rows.arrow(kPath, "end");
    rows.row(kContact, "contact (f, l, r: bumper)", disc);
    rows.row(kPhoto, "treasure photo, Tn", [cr](double x, double y) {
      cairo_rectangle(cr, x + 7, y - 4, 8, 8);
      cairo_fill(cr);
    });
    if (sc_.ball) rows.row(ball_colour(), "ball (at the end)", disc);
    if (sc_.ball && !sc_.ball->hideouts.empty())
      rows.row(kText, "the thief's other places", ring(5, 1));
    rows.note("grey squares: 500 mm");
  }

  Colour ball_colour() const {
    // Any colour other than 'b' is painted red; the test for a ball comes first, so a scenario
    // without one is not dereferenced.
    return sc_.ball && sc_.ball->colour == 'b' ? Colour{0.1, 0.3, 0.95} : Colour{0.9, 0.1, 0.1};
  }

  const RunRecord& run_;
  const Scenario& sc_;
  CourseView view_;
};

}  // namespace

void draw_run(const RunRecord& run, const Scenario& scenario, const std::string& svg_path,
              const std::string& png_path) {
  // Both files are painted from this one object, which lives until write_picture() returns, so the
  // lambda may hold it by reference.
  Painter painter(run, scenario);
  write_picture(
      painter.width(), painter.height(), [&](cairo_t* cr) { painter.paint(cr); }, svg_path,
      png_path);
}

}  // namespace sim
