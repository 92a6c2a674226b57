/*
 * Draws pictures of a course with cairo and writes each as both SVG and PNG. A box gathered from
 * points is rounded out to whole squares by the course view, which maps millimetres to the page
 * and draws grid, walls and planned route; the legend writes its rows down the page from a running
 * position. Colour, line width and font size stay set in the cairo context, so each drawing step
 * sets what it needs. The page must be cleared first, since that also chooses the font and line
 * ends.
 */
#include "sim/report/drawing.h"

#include <cairo-svg.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sim::drawing {

namespace {

constexpr double kRouteDash[] = {6, 4};

// cairo's image surfaces hold at most this many px a side.
constexpr double kMostPx = 32767;

// The dash stays in the context until changed, so whoever turns it on turns it off again after the
// stroke.
void dashed(cairo_t* cr, bool on) {
  if (on)
    cairo_set_dash(cr, kRouteDash, 2, 0);
  else
    cairo_set_dash(cr, nullptr, 0, 0);
}

std::runtime_error cannot_write(const std::string& path, const std::string& why) {
  return std::runtime_error("cannot write " + path + ": " + why);
}

}  // namespace

void text(cairo_t* cr, double x, double y, const std::string& s, double size) {
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}

void circle(cairo_t* cr, double x, double y, double radius) {
  // Without a new sub-path, cairo would join the current point to the start of the arc with a
  // line. It also lets several circles share one stroke.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, radius, 0, 2 * std::numbers::pi);
}

void arrow(cairo_t* cr, double x, double y, double heading, double size) {
  double a = radians(heading);
  // Heading 0 gives (0, -1), up the page; a quarter turn clockwise gives (1, 0), to the right.
  double fx = std::sin(a), fy = -std::cos(a);  // on the page, y grows down
  // Only the path is made, for the caller to fill. At heading 0 and size 10 the tip lies at (0,
  // -10) from the centre and the back corners at (6, 6) and (-6, 6).
  cairo_move_to(cr, x + fx * size, y + fy * size);
  cairo_line_to(cr, x - (fx + fy) * size * 0.6, y - (fy - fx) * size * 0.6);
  cairo_line_to(cr, x - (fx - fy) * size * 0.6, y - (fy + fx) * size * 0.6);
  cairo_close_path(cr);
}

void clear_page(cairo_t* cr) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Paints the whole surface; an RGB24 image starts out black.
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

void Bounds::add(double x, double y) {
  x0 = std::min(x0, x);
  y0 = std::min(y0, y);
  x1 = std::max(x1, x);
  y1 = std::max(y1, y);
}

void Bounds::around(double x, double y, double room) {
  // Two opposite corners are enough to take in the whole square around the point.
  add(x - room, y - room);
  add(x + room, y + room);
}

CourseView::CourseView(const Bounds& b, double px_per_mm, double left, double top)
    : scale_(px_per_mm), left_(left), top_(top) {
  // Nothing to hold: one square at the origin.
  Bounds whole = b.x1 < b.x0 ? Bounds{0, 0, kSquareMm, kSquareMm} : b;
  // Rounded outwards to multiples of the square, so grid lines fall on square borders: an edge at
  // -0.3 squares moves to -1, and one at 2.1 moves to 3.
  x0_ = std::floor(whole.x0 / kSquareMm) * kSquareMm;
  y0_ = std::floor(whole.y0 / kSquareMm) * kSquareMm;
  x1_ = std::ceil(whole.x1 / kSquareMm) * kSquareMm;
  y1_ = std::ceil(whole.y1 / kSquareMm) * kSquareMm;
}

void CourseView::grid(cairo_t* cr) const {
  set(cr, kGrid);
  cairo_set_line_width(cr, 1);
  // The extra millimetre absorbs rounding error from the repeated addition, which could otherwise
  // lose the last line.
  for (double x = x0_; x <= x1_ + 1; x += kSquareMm) {
    cairo_move_to(cr, px(x), py(y0_));
    cairo_line_to(cr, px(x), py(y1_));
  }
  for (double y = y0_; y <= y1_ + 1; y += kSquareMm) {
    cairo_move_to(cr, px(x0_), py(y));
    cairo_line_to(cr, px(x1_), py(y));
  }
  cairo_stroke(cr);
}

void CourseView::walls(cairo_t* cr, const std::vector<Segment>& walls, double line_width) const {
  set(cr, kWall);
  cairo_set_line_width(cr, line_width);
  for (const auto& w : walls) {
    cairo_move_to(cr, px(w.x0), py(w.y0));
    cairo_line_to(cr, px(w.x1), py(w.y1));
  }
  cairo_stroke(cr);
}

void CourseView::route(cairo_t* cr, const std::vector<Point>& planned) const {
  if (planned.empty()) return;
  set(cr, kPlan);
  cairo_set_line_width(cr, 1.5);
  dashed(cr, true);
  cairo_move_to(cr, px(planned[0].x), py(planned[0].y));
  for (size_t i = 1; i < planned.size(); ++i) cairo_line_to(cr, px(planned[i].x), py(planned[i].y));
  cairo_stroke(cr);
  // Switched off before the circles, so that the points are drawn solid. A route of one point
  // shows just its circle.
  dashed(cr, false);
  for (const auto& p : planned) circle(cr, px(p.x), py(p.y), 3.5);
  cairo_stroke(cr);
}

void Legend::row(Colour c, const std::string& what,
                 const std::function<void(double x, double y)>& mark) {
  set(cr_, c);
  mark(x_, y_);
  set(cr_, kText);
  // y_ is the middle of the mark, while cairo places text by its baseline, hence 4 px lower. The
  // label starts 30 px in, clear of the 22 px line sample.
  text(cr_, x_ + 30, y_ + 4, what);
  y_ += 20;
}

void Legend::line(Colour c, const std::string& what, double width, bool dash) {
  row(c, what, [&](double x, double y) {
    dashed(cr_, dash);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, x, y);
    cairo_line_to(cr_, x + 22, y);
    cairo_stroke(cr_);
    dashed(cr_, false);
  });
}

void Legend::arrow(Colour c, const std::string& what) {
  row(c, what, [&](double x, double y) {
    // Qualified because the plain name would find this method; 11 px is the middle of the line
    // sample's width.
    drawing::arrow(cr_, x + 11, y, 90, 7);
    cairo_fill(cr_);
  });
}

void Legend::note(const std::string& s) {
  set(cr_, kText);
  // y_ is not moved on, so anything drawn after a note starts at the same height.
  text(cr_, x_, y_ + 6, s, 10);
}

void write_picture(double width, double height, const std::function<void(cairo_t*)>& paint,
                   const std::string& svg_path, const std::string& png_path) {
  // Whole px, since the image surface takes integers: 800.2 becomes 801. The test below is a
  // negated one so that a NaN size fails it too.
  const double w = std::ceil(width), h = std::ceil(height);
  // Also what keeps a course of absurd extent from drawing squares forever.
  if (!(w >= 1 && h >= 1 && w <= kMostPx && h <= kMostPx))
    throw cannot_write(svg_path, "the picture would be over 32767 px a side");

  cairo_surface_t* svg = cairo_svg_surface_create(svg_path.c_str(), w, h);
  cairo_t* cr = cairo_create(svg);
  // paint runs once per surface, each time on a new context, so it must set up all it needs and
  // draw the same both times.
  paint(cr);
  cairo_destroy(cr);
  // Finishing writes out the rest of the file, so errors such as a full disk show only in the
  // status read after it. That status must be read before the surface is destroyed.
  cairo_surface_finish(svg);
  cairo_status_t status = cairo_surface_status(svg);
  cairo_surface_destroy(svg);
  if (status != CAIRO_STATUS_SUCCESS) throw cannot_write(svg_path, cairo_status_to_string(status));

  cairo_surface_t* png =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
  cr = cairo_create(png);
  paint(cr);
  cairo_destroy(cr);
  // A failure to create or draw on the image surface also comes back here. The SVG is already
  // written by then and stays.
  status = cairo_surface_write_to_png(png, png_path.c_str());
  cairo_surface_destroy(png);
  if (status != CAIRO_STATUS_SUCCESS) throw cannot_write(png_path, cairo_status_to_string(status));
}

}  // namespace sim::drawing
