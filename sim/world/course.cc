/*
 * Turns a course file's rows into wall segments and answers geometric questions about the walls
 * and the ball. parse() fills the grid's slots and then calls rebuild_walls(), which derives the
 * wall list the queries read, so a change to the slots shows only after another rebuild. cast()
 * follows a ray, gap() measures from a point, and near() and overlaps() take a body at a pose. The
 * wall distances of the last three rest on segment_gap().
 */
#include "sim/world/course.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace sim {

namespace {

constexpr int kSlots = 7;
constexpr size_t kLineMax = 63;  // the programs' lines, line end not counted

struct Vec {
  double x, y;
};
Vec operator-(Vec a, Vec b) {
  return {a.x - b.x, a.y - b.y};
}
Vec operator+(Vec a, Vec b) {
  return {a.x + b.x, a.y + b.y};
}
Vec operator*(double k, Vec a) {
  return {k * a.x, k * a.y};
}
double dot(Vec a, Vec b) {
  return a.x * b.x + a.y * b.y;
}
double cross(Vec a, Vec b) {
  return a.x * b.y - a.y * b.x;
}

// Closest points of segments p0-p1 and q0-q1: *a on the first, *b on the
// second; returns their distance.
double segment_gap(Vec p0, Vec p1, Vec q0, Vec q1, Vec* a, Vec* b) {
  // The points sought are p0 + s * d1 and q0 + t * d2, with s and t held within 0 to 1. aa and ee
  // are squared lengths; one near zero marks a segment that is really a point, by which nothing
  // may be divided.
  Vec d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
  double aa = dot(d1, d1), ee = dot(d2, d2), f = dot(d2, r);
  double s = 0, t = 0;
  if (aa <= 1e-12 && ee <= 1e-12) {
    s = t = 0;
  } else if (aa <= 1e-12) {
    t = std::clamp(f / ee, 0.0, 1.0);
  } else {
    double c = dot(d1, r);
    if (ee <= 1e-12) {
      s = std::clamp(-c / aa, 0.0, 1.0);
    } else {
      double bb = dot(d1, d2), denom = aa * ee - bb * bb;
      // The nearest point between the endless lines, clamped to the first segment. Parallel lines
      // have denom 0 and no single answer, so s starts from 0.
      s = denom > 1e-12 ? std::clamp((bb * f - c * ee) / denom, 0.0, 1.0) : 0.0;
      t = (bb * s + f) / ee;
      // Past an end of the second segment, that end is the nearest point, and s must be worked out
      // again for it or the distance could come out too large.
      if (t < 0) {
        t = 0;
        s = std::clamp(-c / aa, 0.0, 1.0);
      } else if (t > 1) {
        t = 1;
        s = std::clamp((bb - c) / aa, 0.0, 1.0);
      }
    }
  }
  *a = p0 + s * d1;
  *b = q0 + t * d2;
  Vec g = *a - *b;
  return std::sqrt(dot(g, g));
}

bool segments_cross(Vec p0, Vec p1, Vec q0, Vec q1) {
  Vec a, b;
  // The allowance covers rounding, so segments that just touch count as crossing.
  return segment_gap(p0, p1, q0, q1, &a, &b) < 1e-9;
}

// The body's box in its own frame: x = ahead, y = right.
struct Box {
  double lo_x, hi_x, lo_y, hi_y;
  bool inside(Vec p) const { return p.x > lo_x && p.x < hi_x && p.y > lo_y && p.y < hi_y; }
};

// Distance from a point to a wall.
double point_gap(Vec p, const Segment& w) {
  Vec a, b;
  return segment_gap(p, p, {w.x0, w.y0}, {w.x1, w.y1}, &a, &b);
}

Box box_of(const BodyShape& body) {
  return {-body.rear, body.front, -body.half_width, body.half_width};
}

Vec in_body(const Pose& pose, Vec p) {
  BodyPoint b = to_body(pose, p.x, p.y);
  return {b.ahead, b.right};
}

// The ball overlaps the box.
bool ball_in(const Pose& pose, const Box& box, const Ball& ball) {
  // Clamping the centre gives the box's nearest point. With the box ending at x = 100, y = 50, a
  // centre at (120, 30) gives (100, 30), 20 away, so a radius of 25 overlaps.
  Vec c = in_body(pose, {ball.x, ball.y});
  Vec n = {std::clamp(c.x, box.lo_x, box.hi_x), std::clamp(c.y, box.lo_y, box.hi_y)};
  Vec g = c - n;
  return dot(g, g) < ball.radius * ball.radius;
}

// Reads a field as strtol does in base 10, kept within a signed byte so a
// large value stays a closed side instead of wrapping.
int8_t field_value(const std::string& field) {
  // Cast directly, 256 would become 0, an open side; clamped, it is 127.
  long v = std::strtol(field.c_str(), nullptr, 10);
  return static_cast<int8_t>(
      std::clamp<long>(v, std::numeric_limits<int8_t>::min(), std::numeric_limits<int8_t>::max()));
}

// Blanks, perhaps a sign, digits, blanks (the line end among them): what
// strtol reads whole.
bool plain_number(const std::string& field) {
  size_t k = field.find_first_not_of(" \t\r\n");
  if (k == std::string::npos) return false;
  if (field[k] == '+' || field[k] == '-') ++k;
  size_t digits = k;
  while (k < field.size() && field[k] >= '0' && field[k] <= '9') ++k;
  return k > digits && field.find_first_not_of(" \t\r\n", k) == std::string::npos;
}

// A field as a warning shows it: without the line end.
std::string shown(std::string field) {
  while (!field.empty() && (field.back() == '\n' || field.back() == '\r')) field.pop_back();
  return field;
}

}  // namespace

Course Course::parse(std::string_view csv, std::vector<LineNote>* notes) {
  Course course;
  int number = 0;
  auto note = [&](const std::string& what) {
    if (notes) notes->push_back({number, what});
  };
  size_t pos = 0;
  while (pos < csv.size()) {
    size_t end = csv.find('\n', pos);
    // The line with its end, as the programs split it.
    std::string_view raw = csv.substr(pos, end == std::string_view::npos ? end : end + 1 - pos);
    // Moved on before the checks, so a skipped line cannot stall the loop; skipped lines are still
    // numbered.
    pos += raw.size();
    ++number;
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    // The programs read 63 characters at a time and refuse a longer line.
    if (line.size() > kLineMax) {
      note("longer than " + std::to_string(kLineMax) + " characters; skipped");
      continue;
    }

    std::vector<std::string> fields;
    size_t f = 0;
    while (f <= raw.size()) {
      size_t comma = raw.find(',', f);
      std::string_view field = raw.substr(f, comma == std::string_view::npos ? comma : comma - f);
      // Empty fields are dropped: "1,,2" gives two. The line end stays in the last field, so after
      // a closing comma it forms a field of its own, read as 0.
      if (!field.empty()) fields.emplace_back(field);
      if (comma == std::string_view::npos) break;
      f = comma + 1;
    }
    if (fields.size() < 3) {
      note("fewer than three fields; skipped");
      continue;
    }
    for (size_t k = 0; k < fields.size(); ++k)
      if (!plain_number(fields[k]))
        note("field " + std::to_string(k + 1) + " ('" + shown(fields[k]) +
             "') is not a number: read as " + std::to_string(std::strtol(fields[k].c_str(), nullptr, 10)));
    long i = std::strtol(fields[0].c_str(), nullptr, 10);
    long j = std::strtol(fields[1].c_str(), nullptr, 10);
    if (i < 0 || i >= kSquares || j < 0 || j >= kSquares) {
      note("square (" + std::to_string(i) + ", " + std::to_string(j) + ") is outside 0-9; skipped");
      continue;
    }
    // j runs fastest: with ten squares a side, square (2, 3) starts at 2 * 70 + 3 * 7 = 161. More
    // than seven values run on into the following squares.
    size_t first = static_cast<size_t>(i * kSquares * kSlots + j * kSlots);
    size_t values = fields.size() - 2;
    // Checked before the first write, so a row goes in whole or not at all.
    if (first + values > course.slots_.size()) {
      note(std::to_string(values) + " values from square (" + std::to_string(i) + ", " +
           std::to_string(j) + ") run past the grid's end; skipped");
      continue;
    }
    for (size_t v = 0; v < values; ++v) course.slots_[first + v] = field_value(fields[2 + v]);
  }
  course.rebuild_walls();
  return course;
}

int8_t Course::slot(int i, int j, int s) const {
  if (i < 0 || i >= kSquares || j < 0 || j >= kSquares || s < 0 || s >= kSlots) return 0;
  return slots_[static_cast<size_t>(i * kSquares * kSlots + j * kSlots + s)];
}

void Course::rebuild_walls() {
  walls_.clear();
  for (int i = 0; i < kSquares; ++i) {
    for (int j = 0; j < kSquares; ++j) {
      double x0 = i * kSquareMm, x1 = x0 + kSquareMm;
      double y0 = j * kSquareMm, y1 = y0 + kSquareMm;
      // Slots 0 to 3 are the sides at +y, +x, -y and -x, clockwise like the headings; the other
      // slots raise no wall. A side closed from both its squares is stored twice, and near() can
      // report both.
      if (slot(i, j, 0) != 0) walls_.push_back({x0, y1, x1, y1});
      if (slot(i, j, 1) != 0) walls_.push_back({x1, y0, x1, y1});
      if (slot(i, j, 2) != 0) walls_.push_back({x0, y0, x1, y0});
      if (slot(i, j, 3) != 0) walls_.push_back({x0, y0, x0, y1});
    }
  }
}

Course::Hit Course::cast(double x, double y, double heading, double max_mm, bool ball_too) const {
  Hit hit;
  hit.distance = max_mm;
  Vec o{x, y};
  // Headings run clockwise from +y, so the sine goes to x. The length is 1, which makes t a
  // distance in mm.
  Vec d{std::sin(radians(heading)), std::cos(radians(heading))};
  for (const auto& w : walls_) {
    Vec p{w.x0, w.y0}, e = Vec{w.x1, w.y1} - p;
    double denom = cross(d, e);
    if (std::fabs(denom) < 1e-12) continue;  // along the wall: it shows no face
    // Solves o + t * d = p + s * e. From (100, 100) at heading 0, a wall from (0, 400) to (400,
    // 400) gives t = -120000 / -400 = 300 and s = -100 / -400 = 0.25.
    Vec op = p - o;
    double t = cross(op, e) / denom;
    double s = cross(op, d) / denom;
    if (t >= 0 && s >= 0 && s <= 1 && t < hit.distance) {
      hit.distance = t;
      hit.what = Hit::What::Wall;
    }
  }
  if (ball_too && ball_) {
    Vec c = Vec{ball_->x, ball_->y} - o;
    double along = dot(c, d);
    double off2 = dot(c, c) - along * along;
    double r2 = ball_->radius * ball_->radius;
    if (along > 0 && off2 <= r2) {
      // The near face lies sqrt(r2 - off2) before the point abreast of the centre: radius 50, 500
      // ahead and 30 aside gives 500 - 40 = 460. From inside the ball t is negative and there is
      // no hit.
      double t = along - std::sqrt(r2 - off2);
      if (t >= 0 && t < hit.distance) {
        hit.distance = t;
        hit.what = Hit::What::Ball;
      }
    }
  }
  return hit;
}

std::vector<Course::Near> Course::near(const Pose& pose, const std::vector<Stretch>& stretches,
                                       double within) const {
  std::vector<Near> out;
  std::vector<std::pair<Vec, Vec>> lines;
  double lo_x = 1e18, hi_x = -1e18, lo_y = 1e18, hi_y = -1e18;
  for (const auto& s : stretches) {
    Point a = to_course(pose, s.a), b = to_course(pose, s.b);
    Vec p{a.x, a.y}, q{b.x, b.y};
    lines.push_back({p, q});
    lo_x = std::min({lo_x, p.x, q.x});
    hi_x = std::max({hi_x, p.x, q.x});
    lo_y = std::min({lo_y, p.y, q.y});
    hi_y = std::max({hi_y, p.y, q.y});
  }
  // `less` comes off every gap (the ball's radius).
  auto measure = [&](Vec w0, Vec w1, double less, Near near) {
    bool any = false;
    for (const auto& [p, q] : lines) {
      Vec on_body, on_other;
      // One gap for each stretch, in their order and kept even beyond `within`, so they can be
      // matched by index. An overlapping ball would give a negative gap and is held at 0.
      near.gaps.push_back(std::max(0.0, segment_gap(p, q, w0, w1, &on_body, &on_other) - less));
      any = any || near.gaps.back() <= within;
    }
    if (any) out.push_back(std::move(near));
  };
  for (const auto& w : walls_) {
    // Walls whose box lies beyond reach, cheaply.
    if (std::max(w.x0, w.x1) < lo_x - within || std::min(w.x0, w.x1) > hi_x + within ||
        std::max(w.y0, w.y1) < lo_y - within || std::min(w.y0, w.y1) > hi_y + within)
      continue;
    Vec b0 = in_body(pose, {w.x0, w.y0}), b1 = in_body(pose, {w.x1, w.y1});
    // In the body's frame x is ahead, so a larger x part means along the body; exactly 45 degrees
    // counts as across.
    Vec d = b1 - b0;
    measure(
        {w.x0, w.y0}, {w.x1, w.y1}, 0,
        {false, std::fabs(d.x) > std::fabs(d.y), {}, std::min(b0.y, b1.y), std::max(b0.y, b1.y)});
  }
  if (ball_) {
    // The ball as its centre, the gaps less its radius.
    Vec c{ball_->x, ball_->y};
    Vec b = in_body(pose, c);
    Near n{true, false, {}, b.y - ball_->radius, b.y + ball_->radius};
    // Beside the body: its centre outside the body's width.
    double half_width = 0;
    // Taken from the stretches, so they must reach the body's sides for the test to hold.
    for (const auto& s : stretches)
      half_width = std::max({half_width, std::fabs(s.a.right), std::fabs(s.b.right)});
    n.along = std::fabs(b.y) > half_width;
    measure(c, c, ball_->radius, n);
  }
  return out;
}

double Course::gap(double x, double y) const {
  // Stays infinite without walls or ball; inside the ball the gap is negative.
  double g = std::numeric_limits<double>::infinity();
  for (const auto& w : walls_) g = std::min(g, point_gap({x, y}, w));
  if (ball_) g = std::min(g, std::hypot(x - ball_->x, y - ball_->y) - ball_->radius);
  return g;
}

bool Course::overlaps(const Pose& pose, const BodyShape& body) const {
  Box box = box_of(body);
  Vec corner[4];
  // corners() must go round the body in order, since each is joined to the next as an edge.
  for (int n = 0; n < 4; ++n) corner[n] = {body.corners()[n].ahead, body.corners()[n].right};
  double reach = body.reach();
  for (const auto& w : walls_) {
    // A cheap first cut. reach() must not be less than the distance to the farthest corner, or a
    // wall touching only there would be missed.
    if (point_gap({pose.x, pose.y}, w) > reach) continue;
    Vec p = in_body(pose, {w.x0, w.y0}), q = in_body(pose, {w.x1, w.y1});
    // This also catches a wall lying wholly inside. One passing right through has both ends
    // outside and is found by the edges it crosses.
    if (box.inside(p) || box.inside(q)) return true;
    for (int n = 0; n < 4; ++n)
      if (segments_cross(corner[n], corner[(n + 1) % 4], p, q)) return true;
  }
  return ball_ && ball_in(pose, box, *ball_);
}

}  // namespace sim
