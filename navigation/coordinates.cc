#include "navigation/coordinates.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/mission_common.h"
#include "common/process_end.h"
#include "heading/test_compass.h"
#include "motion/run_rotate.h"
#include "motion/run_straight.h"
#include "motor/motor.h"
#include "sensing/uss.h"

int8_t square[700];

std::atomic<float> current_x{0};
std::atomic<float> current_y{0};
std::atomic<float> encoder_dis{0};
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int kGridSide = 10;
constexpr int kSlots = 7;
constexpr int kSquareMm = 500;
// Longest line the course file may hold, line end not counted.
constexpr int kLineMax = 63;

constexpr double kMmPerCount = 1.4226180301666664;

constexpr float kStartX = 2250;
constexpr float kStartY = 250;

constexpr double kFrontContactMm = 135;
constexpr double kFrontRangeOffsetMm = 35;
constexpr double kSideRangeOffsetMm = 95;

constexpr float kBackOffMm = -50;
constexpr float kBackOffTolerance = 3;
constexpr float kAlignTolerance = 1.5f;
constexpr useconds_t kSettleUs = 60000;
// How long a drive waits for the estimator to take its figure in.
constexpr auto kTakeInWait = std::chrono::milliseconds(5);

inline float load(const std::atomic<float>& v) {
  return v.load(std::memory_order_relaxed);
}
inline void store(std::atomic<float>& v, double value) {
  v.store(static_cast<float>(value), std::memory_order_relaxed);
}

// One field the way strtol reads it in base 10; a value beyond a signed
// byte keeps its meaning (wall, or closed side) instead of wrapping.
int8_t slot_value(const char* field) {
  long v = std::strtol(field, nullptr, 10);
  if (v > std::numeric_limits<int8_t>::max()) return std::numeric_limits<int8_t>::max();
  if (v < std::numeric_limits<int8_t>::min()) return std::numeric_limits<int8_t>::min();
  return static_cast<int8_t>(v);
}

// Stores one line of the course file. Empty fields between commas do not
// count; fewer than three fields change nothing. A line that would write
// outside the grid is refused whole.
void load_line(char* line, int number) {
  const char* fields[kLineMax];
  int n = 0;
  char* save = nullptr;
  for (char* f = strtok_r(line, ",", &save); f != nullptr; f = strtok_r(nullptr, ",", &save))
    fields[n++] = f;
  if (n < 3) return;

  long i = std::strtol(fields[0], nullptr, 10);
  long j = std::strtol(fields[1], nullptr, 10);
  if (i < 0 || i >= kGridSide || j < 0 || j >= kGridSide) {
    fprintf(stderr, "course.csv: line %d: square (%ld, %ld) is outside the grid; line ignored\n",
            number, i, j);
    return;
  }
  long first = i * kGridSide * kSlots + j * kSlots;
  int values = n - 2;
  if (first + values > static_cast<long>(sizeof square)) {
    fprintf(stderr,
            "course.csv: line %d: %d values from square (%ld, %ld) run past the grid's end; "
            "line ignored\n",
            number, values, i, j);
    return;
  }
  for (int v = 0; v < values; ++v) square[first + v] = slot_value(fields[2 + v]);
}

// The travel figure last integrated; a 0 written by a reaction is no travel
// and leaves it where it was, so the next figure counts from here.
float integrated_figure;

// The figure the estimator looked at last (integrated, or passed over as no
// travel), for the drives that wait on it.
std::mutex taken_mu;
std::condition_variable taken_cv;
float taken_figure = std::numeric_limits<float>::quiet_NaN();

void mark_taken(float figure) {
  {
    std::lock_guard<std::mutex> lock(taken_mu);
    taken_figure = figure;
  }
  taken_cv.notify_all();
}

void print_position() {
  printf("current_x = %f\tcurrent_y = %f\n", load(current_x), load(current_y));
  fflush(stdout);
}

// Backs off 50 mm holding `heading`, then brakes and rebases.
void back_off(float speed, float heading) {
  StraightRun* run = run_straight_init(motor_l, motor_r);
  if (run == nullptr) return;
  while (std::fabs(run_straight_to(kBackOffMm, speed, heading, run) - kBackOffMm) >
         kBackOffTolerance)
    coordinates_set_travel(coordinates_wheel_distance());
  run_straight_finish(run);
  coordinates_rebase_counts();
}

// The course's side of the robot's square ahead: the quadrant of `heading`.
int quadrant(double heading) {
  if (!(heading >= 0 && heading < 360)) return -1;
  int q = static_cast<int>((heading + 45) / 90);
  return q == 4 ? 0 : q;
}

}  // namespace

int mapping() {
  FILE* file = fopen("course.csv", "r");
  if (file == nullptr) {
    printf("File not open.\n");
    end_process(1);
  }
  char line[kLineMax + 3];  // the line, its end ("\r\n" at most), the terminator
  int number = 0;
  for (;;) {
    int length = 0;
    bool overlong = false;
    int c;
    while ((c = fgetc(file)) != EOF) {
      if (length < kLineMax + 2)
        line[length++] = static_cast<char>(c);
      else
        overlong = true;
      if (c == '\n') break;
    }
    if (length == 0) break;
    ++number;
    // The line without its end must fit.
    int content = length;
    if (content > 0 && line[content - 1] == '\n') --content;
    if (content > 0 && line[content - 1] == '\r') --content;
    if (overlong || content > kLineMax) {
      fprintf(stderr, "course.csv: line %d: longer than %d characters; line ignored\n", number,
              kLineMax);
      continue;
    }
    line[length] = '\0';
    load_line(line, number);
  }
  fclose(file);
  return 0;
}

int distance(float x, float y, int k) {
  static constexpr int kStep[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
  if (k < 0 || k > 3) return -1;
  float fi = std::trunc(x / kSquareMm);
  float fj = std::trunc(y / kSquareMm);
  // A position off the grid (or no number) has no square to start from.
  if (!(fi >= 0 && fi < kGridSide && fj >= 0 && fj < kGridSide)) return -1;
  int i = static_cast<int>(fi);
  int j = static_cast<int>(fj);
  int count = 0;
  for (;;) {
    int8_t side = square[i * kGridSide * kSlots + j * kSlots + k];
    if (side != 0) return side < 2 ? count : -1;
    int ni = i + kStep[k][0];
    int nj = j + kStep[k][1];
    // The grid's edge closes the course like a wall.
    if (ni < 0 || ni >= kGridSide || nj < 0 || nj >= kGridSide) return count;
    i = ni;
    j = nj;
    ++count;
  }
}

float coordinates_wheel_distance() {
  float left = static_cast<float>(motor_get_count(motor_l) * kMmPerCount);
  float right = static_cast<float>(motor_get_count(motor_r) * kMmPerCount);
  return (left + right) / 2;
}

void coordinates_rebase_counts() {
  motor_set_count(motor_l, motor_get_count(motor_l));
  motor_set_count(motor_r, motor_get_count(motor_r));
}

void coordinates_set_travel(float figure) {
  encoder_dis.store(figure, std::memory_order_relaxed);
  encoder_dis.notify_all();
}

bool coordinates_await_travel(float figure) {
  std::unique_lock<std::mutex> lock(taken_mu);
  return taken_cv.wait_for(lock, kTakeInWait, [figure] { return taken_figure == figure; });
}

void coordinates_guess() {
  pthread_mutex_lock(&mutex);
  store(current_x, kStartX);
  store(current_y, kStartY);
  pthread_mutex_unlock(&mutex);
  integrated_figure = 0;

  for (;;) {
    float v = load(encoder_dis);
    double heading = angle.load(std::memory_order_relaxed);
    // Without a heading the travel waits for the next figure.
    if (v != integrated_figure && v != 0 && !std::isnan(heading)) {
      double rad = heading * 3.141592 / 180;
      double s = std::sin(rad);
      double c = std::cos(rad);
      pthread_mutex_lock(&mutex);
      double d = static_cast<double>(v) - integrated_figure;
      store(current_x, load(current_x) + d * s);
      store(current_y, load(current_y) + d * c);
      pthread_mutex_unlock(&mutex);
      integrated_figure = v;
      mark_taken(v);
      print_position();
    } else {
      mark_taken(v);
    }
    // Sleeps while the figure is still v: a change made meanwhile wakes it at
    // once, and the figure is cumulative, so a change seen late still
    // carries all the travel.
    encoder_dis.wait(v, std::memory_order_relaxed);
  }
}

void coordinates_turn(float heading, float limit) {
  RotateRun* run = run_rotate_init(motor_l, motor_r);
  if (run == nullptr) return;
  // The second time the heading is in the band, the turn has settled.
  int settled = 0;
  while (settled < 2) {
    float now = run_rotate_to(heading, limit, run);
    if (std::fabs(heading - now) <= kAlignTolerance) {
      usleep(kSettleUs);
      ++settled;
    }
  }
  run_rotate_finish(run);
  coordinates_rebase_counts();
}

void coordinates_touch_side(float speed, float heading) {
  back_off(speed, heading);
  coordinates_set_travel(0);
  RotateRun* run = run_rotate_init(motor_l, motor_r);
  if (run == nullptr) return;
  // A heading that is no number is not within the band: the turn waits for
  // readings to come back, as every other turn does.
  while (!(std::fabs(heading - run_rotate_to(heading, speed, run)) <= kAlignTolerance)) {
  }
  usleep(kSettleUs);
  run_rotate_finish(run);
  coordinates_rebase_counts();
}

int coordinates_touch_center(float speed, float heading) {
  int q = quadrant(angle.load(std::memory_order_relaxed));
  if (q >= 0 && distance(load(current_x), load(current_y), q) == 0) {
    pthread_mutex_lock(&mutex);
    double x = load(current_x);
    double y = load(current_y);
    switch (q) {
      case 0:
        store(current_y, std::ceil(y / kSquareMm) * kSquareMm - kFrontContactMm);
        break;
      case 1:
        store(current_x, std::ceil(x / kSquareMm) * kSquareMm - kFrontContactMm);
        break;
      case 2:
        store(current_y, std::floor(y / kSquareMm) * kSquareMm + kFrontContactMm);
        break;
      case 3:
        store(current_x, std::floor(x / kSquareMm) * kSquareMm + kFrontContactMm);
        break;
    }
    pthread_mutex_unlock(&mutex);
  }
  back_off(speed, heading);
  coordinates_set_travel(0);
  return 0;
}

int coordinates_correct() {
  bool usable[4];
  for (int k = 0; k < 4; ++k) {
    int walls = distance(load(current_x), load(current_y), k);
    usable[k] = walls >= 0 && walls <= 2;
  }
  int k = 0;
  while (k < 4 && !(usable[k] && usable[(k + 1) % 4])) ++k;
  if (k == 4) return -1;

  coordinates_turn(static_cast<float>(90 * k), 15);

  pthread_mutex_lock(&mutex);
  double u0 = uss[0].load(std::memory_order_relaxed);
  double u1 = uss[1].load(std::memory_order_relaxed);
  // Each line's lookup sees the coordinate the line before has set.
  auto x = [] { return load(current_x); };
  auto y = [] { return load(current_y); };
  auto up = [](float v) { return std::ceil(static_cast<double>(v) / kSquareMm); };
  auto down = [](float v) { return std::floor(static_cast<double>(v) / kSquareMm); };
  switch (k) {
    case 0:
      store(current_y,
            (up(y()) + distance(x(), y(), 0)) * kSquareMm + kFrontRangeOffsetMm - 10 * u0);
      store(current_x,
            (up(x()) + distance(x(), y(), 1)) * kSquareMm + kSideRangeOffsetMm - 10 * u1);
      break;
    case 1:
      store(current_x,
            (up(x()) + distance(x(), y(), 1)) * kSquareMm + kFrontRangeOffsetMm - 10 * u0);
      store(current_y,
            (down(y()) - distance(x(), y(), 2)) * kSquareMm - kSideRangeOffsetMm + 10 * u1);
      break;
    case 2:
      store(current_y,
            (down(y()) - distance(x(), y(), 2)) * kSquareMm - kFrontRangeOffsetMm + 10 * u0);
      store(current_x,
            (down(x()) - distance(x(), y(), 3)) * kSquareMm - kSideRangeOffsetMm + 10 * u1);
      break;
    case 3:
      store(current_x,
            (down(x()) - distance(x(), y(), 3)) * kSquareMm - kFrontRangeOffsetMm + 10 * u0);
      store(current_y,
            (up(y()) + distance(x(), y(), 0)) * kSquareMm + kSideRangeOffsetMm - 10 * u1);
      break;
  }
  pthread_mutex_unlock(&mutex);
  return 0;
}
