/*
 * Computes and sends wheel speeds for straight runs, rotations and arcs on two motor controllers.
 * A set function turns the request into limited base speeds, clears both counts and stores the
 * result in RunState; the matching step function reads the wheels, derives a mismatch in mm,
 * passes it through the law and sends the corrected pair. A step must follow the set function of
 * the same motion, because it relies on the base speeds and arc geometry stored there.
 */
#include "legacy/run_body.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "common/legacy_common.h"
#include "legacy/motor.h"

namespace legacy_run {

namespace {

constexpr int kMaxSpeed = 122;
constexpr int kMinSpeed = 13;
constexpr int kMinBand = 12;  // |t| up to this is raised to kMinSpeed
constexpr float kGain = 0.3f;
constexpr double kPi = 3.141592;

bool saturates(int t) {
  return t > kMaxSpeed || t < -kMaxSpeed;
}
bool in_minimum_band(int t) {
  return t >= -kMinBand && t <= kMinBand;
}
// A speed of exactly 0 counts as negative.
int8_t signed_as(double s, int magnitude) {
  return static_cast<int8_t>(s > 0 ? magnitude : -magnitude);
}

}  // namespace

// Casting NaN or a double outside the int range to int is undefined in C++, so those cases are
// settled before the cast.
int trunc_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

int8_t low_byte(int v) {
  return static_cast<int8_t>(static_cast<uint8_t>(static_cast<unsigned>(v) & 0xFF));
}

int8_t to_byte(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 127) return 127;
  if (v <= -128) return -128;
  return static_cast<int8_t>(v);
}

// The tests use the truncated value, so 12.9 counts as 12 and is raised to 13. The sign comes from
// the untruncated speed: 0.5 gives 13 although it truncates to 0.
int8_t limited(double s) {
  int t = trunc_int(s);
  if (saturates(t)) return signed_as(s, kMaxSpeed);
  if (in_minimum_band(t)) return signed_as(s, kMinSpeed);
  return low_byte(t);
}

// Only the left value is tested, and the right becomes its negation. A speed that needs no
// limiting returns the caller's pair as it is.
Pair limited_rotation(double left, Pair current) {
  int t = trunc_int(left);
  if (saturates(t)) {
    int8_t l = signed_as(left, kMaxSpeed);
    return {l, static_cast<int8_t>(-l)};
  }
  if (in_minimum_band(t)) {
    int8_t l = signed_as(left, kMinSpeed);
    return {l, static_cast<int8_t>(-l)};
  }
  return current;
}

// Both band tests look at the requested speeds, not at values already shifted. With 8 and 4, the
// left rises to 13 and the right to 9; then the right rises to 13 and the left to 17, so the
// difference of 4 survives.
Pair limited_arc(Pair v, float speed_l, float speed_r) {
  int t_l = trunc_int(speed_l);
  int t_r = trunc_int(speed_r);
  if (saturates(t_l)) v.l = signed_as(speed_l, kMaxSpeed);
  if (saturates(t_r)) v.r = signed_as(speed_r, kMaxSpeed);
  // Raising one wheel keeps the difference between the two; a shift that
  // would leave the byte range stops at its end.
  if (in_minimum_band(t_l)) {
    int8_t old = v.l;
    v.l = signed_as(speed_l, kMinSpeed);
    v.r = to_byte(v.r + (v.l - old));
  }
  if (in_minimum_band(t_r)) {
    int8_t old = v.r;
    v.r = signed_as(speed_r, kMinSpeed);
    v.l = to_byte(v.l + (v.r - old));
  }
  return v;
}

// For 90 degrees at radius 500 the outer wheel covers 652 * 1.5708 = 1024 mm and the inner 348 *
// 1.5708 = 546 mm. With a radius from 0 to 151 the two distances have opposite signs, so the
// wheels turn against each other. An unknown direction leaves the plan untouched.
bool plan_arc(int rot, int radius, int rot_dir, ArcPlan* plan) {
  double a = rot * kPi / 180;
  int outer = trunc_int((radius + kHalfTrackMm) * a);
  int inner = trunc_int((radius - kHalfTrackMm) * a);
  if (rot_dir == 0) {
    *plan = {outer, inner, 1};
    return true;
  }
  if (rot_dir == 1) {
    *plan = {inner, outer, -1};
    return true;
  }
  return false;
}

// Speeds are counts per 100 ms, hence the factor 100: 1000 mm in 5000 ms gives 100000 / 7113 =
// 14.06.
float speed_for(int mm, int ms) {
  return static_cast<float>(mm * 100.0 / (ms * kMmPerCount));
}

void read_wheels(Wheels& w) {
  motor_recv_status_packet(fd1, &w.m_info_l.speed, &w.m_info_l.pwm, &w.m_info_l.count);
  motor_recv_status_packet(fd2, &w.m_info_r.speed, &w.m_info_r.pwm, &w.m_info_r.count);
  w.c_left = w.m_info_l.count;
  w.c_right = w.m_info_r.count;
  w.x_l = trunc_int(w.c_left * kMmPerCount);
  w.x_r = trunc_int(w.c_right * kMmPerCount);
}

void send_speeds(int8_t left, int8_t right) {
  motor_send_control_packet(fd1, left, kKp, kKi);
  motor_send_control_packet(fd2, right, kKp, kKi);
}

void clear_both() {
  motor_send_clear_packet(fd1);
  motor_send_clear_packet(fd2);
}

void print_speeds(int8_t left, int8_t right) {
  printf("original vl = %d, vr = %d\n", left, right);
}

void print_pwm(const Wheels& w) {
  printf("spped_l = %d\t speed_r = %d\t pwm_l =%d\t pwm_r =%d\n", w.m_info_l.speed,
         w.m_info_r.speed, w.m_info_l.pwm, w.m_info_r.pwm);
}

// Truncation leaves a dead zone: a mismatch of 3 mm gives 0.9 and so 0, while 10 mm gives 3.
int8_t correct(Law& law, int diff) {
  // Only the proportional term has a gain; the others are kept for the
  // law's history. A correction beyond the byte range stops at its end
  // rather than wrapping into the opposite direction.
  float c = kGain * static_cast<float>(diff);
  law.diff_sum += diff;
  law.diff_prev = diff;
  return to_byte(c);
}

void reset(Law& law) {
  law = Law{};
}

namespace {

void start_from_base(RunState& s, const Variant& v) {
  s.v_lm = s.v_l;
  s.v_rm = s.v_r;
  if (v.set_resets_law) reset(s.law);
  clear_both();
}

void print_travel(const RunState& s, const Variant& v) {
  printf("x_l = %d, x_r = %d\n", s.wheels.x_l, s.wheels.x_r);
  if (v.pwm_line) print_pwm(s.wheels);
}

void send_corrected(RunState& s, int left, int right) {
  s.v_lm = to_byte(left);
  s.v_rm = to_byte(right);
  send_speeds(s.v_lm, s.v_rm);
  fflush(stdout);
}

}  // namespace

void straight_set(RunState& s, const Variant& v, int speed) {
  s.speed = speed;
  s.v_l = s.v_r = low_byte(speed);
  s.speed_l = s.speed_r = static_cast<float>(speed);
  print_speeds(s.v_l, s.v_r);
  // Limits the int rather than the byte stored above, so 200 becomes 122 and is not taken as -56.
  s.v_l = s.v_r = limited(speed);
  start_from_base(s, v);
  fflush(stdout);
}

void rotate_set(RunState& s, const Variant& v, int speed) {
  // For a moment both wheels are driven forwards at the limited speed.
  straight_set(s, v, speed);
  printf("send start\n");
  send_speeds(s.v_l, s.v_r);

  double left = -static_cast<double>(speed);
  s.v_l = low_byte(trunc_int(left));
  s.v_r = low_byte(speed);
  s.speed_l = static_cast<float>(left);
  s.speed_r = static_cast<float>(speed);
  print_speeds(s.v_l, s.v_r);
  Pair p = limited_rotation(left, {s.v_l, s.v_r});
  s.v_l = p.l;
  s.v_r = p.r;
  // Clears the counts again, so that the forward movement above does not enter the rotation's
  // travel.
  start_from_base(s, v);
  fflush(stdout);
}

void circle_set(RunState& s, const Variant& v, const RunArcRecord& arc) {
  s.rot = arc.rot;
  s.set_time = arc.set_time;
  s.radius = arc.radius;
  s.rot_dir = arc.rot_dir;
  ArcPlan plan;
  if (plan_arc(s.rot, s.radius, s.rot_dir, &plan)) {
    s.dis_l = plan.dis_l;
    s.dis_r = plan.dis_r;
    s.rot_direction = plan.rot_direction;
  }
  s.speed_l = speed_for(s.dis_l, s.set_time);
  s.speed_r = speed_for(s.dis_r, s.set_time);
  s.v_l = low_byte(trunc_int(s.speed_l));
  s.v_r = low_byte(trunc_int(s.speed_r));
  s.ratio_l = static_cast<float>(s.radius + kHalfTrackMm * s.rot_direction) / s.radius;
  s.ratio_r = static_cast<float>(s.radius - kHalfTrackMm * s.rot_direction) / s.radius;
  printf("circle distance : dis_l= %d[mm]  dis_r=%d[mm]\n", s.dis_l, s.dis_r);
  print_speeds(s.v_l, s.v_r);
  Pair p = limited_arc({s.v_l, s.v_r}, s.speed_l, s.speed_r);
  s.v_l = p.l;
  s.v_r = p.r;
  start_from_base(s, v);
  fflush(stdout);
}

// The correction applies to the base speeds, not to those last sent, so corrections do not pile up
// from step to step.
void straight_step(RunState& s, const Variant& v) {
  read_wheels(s.wheels);
  print_travel(s, v);
  int c = correct(s.law, s.wheels.x_l - s.wheels.x_r);
  // A left wheel ahead is slowed and the right one sped up by as much.
  send_corrected(s, s.v_l - c, s.v_r + c);
}

// With bases -30 and 30 and travel -100 and 110, the creep of 10 gives a correction of 3 and
// speeds of -33 and 27.
void rotate_step(RunState& s, const Variant& v) {
  read_wheels(s.wheels);
  print_travel(s, v);
  // The net forward creep, zero for a pure rotation.
  int c = correct(s.law, s.wheels.x_l + s.wheels.x_r);
  send_corrected(s, s.v_l - c, s.v_r - c);
}

void circle_step(RunState& s, const Variant& v) {
  send_speeds(s.v_l, s.v_r);
  read_wheels(s.wheels);
  // The angle each wheel has swept about the arc's centre, in radians.
  float theta_l = static_cast<float>(s.wheels.x_l) /
                  static_cast<float>(s.radius + kHalfTrackMm * s.rot_direction);
  float theta_r = static_cast<float>(s.wheels.x_r) /
                  static_cast<float>(s.radius - kHalfTrackMm * s.rot_direction);
  if (v.theta_in_degrees)
    printf("theta_l=%f \t  theta_r=%f\n", theta_l * 180 / 3.14, theta_r * 180 / 3.14);
  else
    printf("theta_l=%f, theta_r%f\n", static_cast<double>(theta_l), static_cast<double>(theta_r));
  if (v.pwm_line) print_pwm(s.wheels);
  // Multiplying by the centre's radius turns the angle difference into mm. At radius 500
  // clockwise, travel of 700 and 348 mm gives 36 and a correction of 10; the left wheel then loses
  // 13.04 and the right gains 6.96, in proportion to their own radii.
  int c = correct(s.law, trunc_int((theta_l - theta_r) * s.radius));
  send_corrected(s, trunc_int(s.v_l - c * s.ratio_l), trunc_int(s.v_r + c * s.ratio_r));
}

int stop_and_clear() {
  motor_send_stop_packet(fd1);
  motor_send_stop_packet(fd2);
  clear_both();
  return 0;
}

}  // namespace legacy_run
