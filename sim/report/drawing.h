// What the picture of a run and the picture of a campaign draw alike with
// cairo: the colours, text, the course on the page (its squares, walls and
// planned route, mm mapped to px), an arrow mark, a legend's rows, and one
// painting written as SVG and as PNG.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/world/geometry.h"

namespace sim::drawing {

struct Colour {
  double r, g, b;
};
constexpr Colour kGrid{0.88, 0.88, 0.88};
constexpr Colour kWall{0.1, 0.1, 0.1};
constexpr Colour kPlan{0.15, 0.35, 0.85};
constexpr Colour kText{0.1, 0.1, 0.1};

inline void set(cairo_t* cr, Colour c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void text(cairo_t* cr, double x, double y, const std::string& s, double size = 11);

// A circle as a path of its own (nothing joins it to the path before).
void circle(cairo_t* cr, double x, double y, double radius);

// A triangle at (x, y) on the page pointing along `heading` (course degrees),
// as a path: the caller fills it.
void arrow(cairo_t* cr, double x, double y, double heading, double size);

// White page, sans-serif, round line ends and joins.
void clear_page(cairo_t* cr);

// What a picture of the course must hold, in mm.
struct Bounds {
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  void add(double x, double y);
  // The square of side 2 * room round (x, y).
  void around(double x, double y, double room);
};

// The course on the page, north up: `bounds` grown to whole squares, its
// west edge at `left` px and its north edge at `top` px.
class CourseView {
 public:
  CourseView(const Bounds& bounds, double px_per_mm, double left, double top);

  double px(double x) const { return left_ + (x - x0_) * scale_; }
  double py(double y) const { return top_ + (y1_ - y) * scale_; }
  double px_per_mm() const { return scale_; }
  double width_px() const { return (x1_ - x0_) * scale_; }
  double height_px() const { return (y1_ - y0_) * scale_; }

  void grid(cairo_t* cr) const;
  void walls(cairo_t* cr, const std::vector<Segment>& walls, double line_width) const;
  // Dashed from point to point, each point a small ring.
  void route(cairo_t* cr, const std::vector<Point>& planned) const;

 private:
  double scale_, left_, top_;
  double x0_, y0_, x1_, y1_;
};

// A legend's rows down the page from (x, y): a mark 22 px wide in its
// colour, then what it stands for.
class Legend {
 public:
  Legend(cairo_t* cr, double x, double y) : cr_(cr), x_(x), y_(y) {}

  // `mark` draws centred on the row's line, from the row's left edge `x`.
  void row(Colour c, const std::string& what, const std::function<void(double x, double y)>& mark);
  void line(Colour c, const std::string& what, double width, bool dashed = false);
  void arrow(Colour c, const std::string& what);
  // A smaller line of text under the rows.
  void note(const std::string& s);

 private:
  cairo_t* cr_;
  double x_, y_;
};

// Paints a page of width x height px (rounded up) once onto an SVG file and
// once onto a PNG file. Throws std::runtime_error, naming the file, when
// either cannot be written or the page is too large for a PNG.
void write_picture(double width, double height, const std::function<void(cairo_t*)>& paint,
                   const std::string& svg_path, const std::string& png_path);

}  // namespace sim::drawing
