// The body of the older generation's runs, shared by the two builds of the
// run module (legacy/run.cc, legacy/run_mod.cc) and by the timed runs
// (legacy/run_sp.cc): conversions, the speed limiting, the exchange at the
// start of every step, and the set and step functions themselves.
#pragma once

#include <cstdint>

#include "legacy/run.h"

namespace legacy_run {

constexpr double kMmPerCount = 1.4226175773333334;
constexpr int kHalfTrackMm = 152;  // each wheel from the robot's centre
constexpr int kKp = 50;
constexpr int kKi = 3;

// Toward zero, saturated at the int range; NaN gives 0.
int trunc_int(double v);
// The low eight bits, as a signed value.
int8_t low_byte(int v);
// Toward zero, limited to -128..127 instead of wrapping; NaN gives 0.
int8_t to_byte(double v);

struct Pair {
  int8_t l;
  int8_t r;
};

// One wheel's base speed: 122 in magnitude above 122, 13 in magnitude from
// -12 to 12 (a speed of 0 counting as negative), else unchanged.
int8_t limited(double s);
// A rotation limited by its left value, the pair kept opposite.
Pair limited_rotation(double left, Pair current);
// An arc: each wheel saturated, then each wheel in the minimum band raised to
// 13 in magnitude, shifting the other wheel by as much.
Pair limited_arc(Pair current, float speed_l, float speed_r);

// The wheel distances of an arc of the robot's centre.
struct ArcPlan {
  int dis_l;
  int dis_r;
  int rot_direction;  // +1 clockwise (left wheel outside), -1 anticlockwise
};
// False for a direction other than 0 (clockwise) or 1 (anticlockwise).
bool plan_arc(int rot, int radius, int rot_dir, ArcPlan* plan);
// The speed in controller units that covers `mm` in `ms`.
float speed_for(int mm, int ms);

// Latest status of both controllers and the wheels' travel since the clear.
struct Wheels {
  MotorInfo m_info_l{};
  MotorInfo m_info_r{};
  int c_left = 0;
  int c_right = 0;
  int x_l = 0;  // mm, truncated
  int x_r = 0;
};
// Status request to fd1, then fd2; a failed one keeps the previous status.
void read_wheels(Wheels& w);
// Control requests (speed, 50, 3), left to fd1 first.
void send_speeds(int8_t left, int8_t right);
void clear_both();
void print_speeds(int8_t left, int8_t right);
void print_pwm(const Wheels& w);

// The matching law: only the proportional gain is non-zero.
struct Law {
  int diff_prev = 0;
  long long diff_sum = 0;
};
int8_t correct(Law& law, int diff);
void reset(Law& law);

// How the two builds of the run module differ.
struct Variant {
  bool set_resets_law;
  bool pwm_line;
  bool theta_in_degrees;
};

struct RunState {
  int8_t v_l = 0, v_r = 0;    // base speeds
  int8_t v_lm = 0, v_rm = 0;  // speeds last sent by a step
  int speed = 0;
  float speed_l = 0, speed_r = 0;
  int rot = 0, set_time = 0, radius = 0, rot_dir = 0;
  int rot_direction = 0;
  int dis_l = 0, dis_r = 0;
  float ratio_l = 0, ratio_r = 0;
  Wheels wheels;
  Law law;
};

void straight_set(RunState& s, const Variant& v, int speed);
void rotate_set(RunState& s, const Variant& v, int speed);
void circle_set(RunState& s, const Variant& v, const RunArcRecord& arc);
void straight_step(RunState& s, const Variant& v);
void rotate_step(RunState& s, const Variant& v);
void circle_step(RunState& s, const Variant& v);
int stop_and_clear();

}  // namespace legacy_run
