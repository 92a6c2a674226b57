/*
 * Carries out a whole straight run, rotation or arc and returns once the wheels have arrived.
 * run_sp starts the controllers, picks the run by a command letter and stops them afterwards. Each
 * run limits its base speeds, clears the counts, sends the base and then loops: read the wheels,
 * test for arrival, slow down over the last stretch, correct the mismatch with run_pid_v, send and
 * wait a round. The runs share file-wide speeds and wheel readings, so they must not overlap.
 */
#include "legacy/run_sp.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/legacy_common.h"
#include "legacy/motor.h"
#include "legacy/run_body.h"

using legacy_run::kHalfTrackMm;
using legacy_run::kMmPerCount;
using legacy_run::low_byte;
using legacy_run::to_byte;
using legacy_run::trunc_int;

namespace {

constexpr useconds_t kRoundUs = 120000;
constexpr useconds_t kSettleUs = 130000;  // after a rotation, before the stop
constexpr int kArrivedMm = 19;
constexpr int kApproachMm = 149;
constexpr int kApproachRotation = 9;  // in the rotation's own measure
constexpr double kPi = 3.141592;

// Module state, the run module's names where they agree.
int8_t v_l, v_r, v_lm, v_rm;
float speed_l, speed_r;
int set_time;
legacy_run::Wheels wheels;
int dis;
int dir;  // -1 for a run backwards or a turn to the right, else +1

// The speed over the last stretch: a fifth of the amount A still to go, in
// the run's direction. While A is positive it never drops to 0: a rotation
// would otherwise stop for good one millimetre short of its arrival test.
int8_t approach(int amount) {
  int t = trunc_int(0.2 * amount);
  if (t == 0 && amount > 0) t = 1;
  return to_byte(static_cast<double>(t) * dir);
}

// Driving starts at the uncorrected base speeds; matching begins one round later, with a fresh
// law.
void send_base_and_wait() {
  legacy_run::send_speeds(v_l, v_r);
  fflush(stdout);
  usleep(kRoundUs);
  run_pid_v_init();
  wheels.c_left = wheels.c_right = 0;
}

void send_corrected(int left, int right) {
  v_lm = to_byte(left);
  v_rm = to_byte(right);
  legacy_run::send_speeds(v_lm, v_rm);
}

void end_round() {
  printf("v_lm = %d, v_rm = %d, xl = %d, xr = %d\n", v_lm, v_rm, wheels.x_l, wheels.x_r);
  fflush(stdout);
  usleep(kRoundUs);
}

bool near(int x, int target) {
  return std::abs(x - target) <= kArrivedMm;
}

void arrived() {
  printf("xl = %d, xr = %d\n", wheels.x_l, wheels.x_r);
  fflush(stdout);
  run_stop();
}

}  // namespace

void run_sp_straight(const RunSpStraightRecord* record) {
  dis = record->dis;
  set_time = record->set_time;
  float s = legacy_run::speed_for(dis, set_time);
  speed_l = speed_r = s;
  v_l = v_r = low_byte(trunc_int(s));
  printf("dis = %d   spped_l= %5.2f  t_par=%5.2f  set_time=%d\n", dis, static_cast<double>(s),
         kMmPerCount, set_time);
  legacy_run::print_speeds(v_l, v_r);
  v_l = v_r = legacy_run::limited(s);
  v_lm = v_l;
  v_rm = v_r;
  dir = v_l < 0 ? -1 : 1;

  legacy_run::clear_both();
  printf("send start\n");
  send_base_and_wait();
  for (;;) {
    legacy_run::read_wheels(wheels);
    if (near(wheels.x_l, dis) && near(wheels.x_r, dis)) return arrived();
    int left = dis - (wheels.x_l + wheels.x_r) / 2;
    // Multiplying by dir makes the distance still to go positive in either direction: at -900 of
    // -1000 mm, -100 becomes 100 and approach returns -20.
    int amount = left * dir;
    // With 1000 mm asked for and 900 and 890 covered, 105 mm are left: the base drops to 21, and
    // the 10 mm mismatch makes the speeds 18 and 24.
    if (amount <= kApproachMm) v_l = v_r = approach(amount);
    int c = run_pid_v(wheels.x_l - wheels.x_r);
    send_corrected(v_l - c, v_r + c);
    end_round();
  }
}

void run_sp_rotate(const RunSpRotateRecord* record) {
  // Each wheel's arc in mm.
  dis = trunc_int(record->rot * kPi / 180 * kHalfTrackMm);
  set_time = record->set_time;
  double per_wheel = 100.0 * dis / (set_time * kMmPerCount);
  speed_l = static_cast<float>(-per_wheel);
  speed_r = static_cast<float>(per_wheel);
  v_l = low_byte(trunc_int(speed_l));
  v_r = low_byte(trunc_int(speed_r));
  legacy_run::print_speeds(v_l, v_r);
  legacy_run::Pair p = legacy_run::limited_rotation(speed_l, {v_l, v_r});
  v_l = p.l;
  v_r = p.r;
  dir = v_l > 0 ? -1 : 1;
  v_lm = v_l;
  v_rm = v_r;

  legacy_run::clear_both();
  legacy_run::send_speeds(v_l, v_r);
  usleep(kRoundUs);
  printf("rotation distance [mm] = %d\n", dis);
  run_pid_v_init();
  wheels.c_left = wheels.c_right = 0;
  for (;;) {
    legacy_run::read_wheels(wheels);
    // The mean wheel arc, positive for a turn to the left.
    int b = (wheels.x_r - wheels.x_l) / 2;
    float theta = static_cast<float>(b) / kHalfTrackMm * 180 / static_cast<float>(kPi);
    printf("theta=%8.1f\n", static_cast<double>(theta));
    theta_data = trunc_int(theta);
    // Truncation widens the accepted window to just under three degrees on either side.
    int off = trunc_int(theta - static_cast<float>(record->rot));
    if (off >= -2 && off <= 2) {
      fflush(stdout);
      usleep(kSettleUs);
      run_stop();
      // Set only after run_stop has returned.
      mtask_flag = 1;
      return;
    }
    // Each mm left counts 0.592 here, so the slow stretch begins at 16 mm (9.47, truncated to 9).
    // There approach turns an amount from 1 to 9 into a speed of 1.
    int amount = trunc_int((dis - b) * 0.5 * 180 / kHalfTrackMm * dir);
    if (amount <= kApproachRotation) {
      v_r = approach(amount);
      v_l = to_byte(-v_r);
    }
    // The forward creep.
    int c = run_pid_v(wheels.x_r + wheels.x_l);
    send_corrected(v_l - c, v_r - c);
    end_round();
  }
}

void run_sp_circle(const RunArcRecord* record) {
  const int radius = record->radius;
  // These radii would divide by zero: 0 in the wheel ratios, 152 of either sign in the angle of
  // the wheel that sits on the arc's centre.
  if (radius == 0 || radius == kHalfTrackMm || radius == -kHalfTrackMm) {
    fprintf(stderr, "run_sp_circle: an arc of radius %d mm cannot be run\n", radius);
    return;
  }
  legacy_run::ArcPlan plan{0, 0, 1};
  legacy_run::plan_arc(record->rot, radius, record->rot_dir, &plan);
  const int g = plan.rot_direction;
  set_time = record->set_time;
  speed_l = legacy_run::speed_for(plan.dis_l, set_time);
  speed_r = legacy_run::speed_for(plan.dis_r, set_time);
  v_l = low_byte(trunc_int(speed_l));
  v_r = low_byte(trunc_int(speed_r));
  const float t_l = static_cast<float>(radius + kHalfTrackMm * g) / radius;
  const float t_r = static_cast<float>(radius - kHalfTrackMm * g) / radius;
  printf("circle distance : dis_l= %d[mm]  dis_r=%d[mm]\n", plan.dis_l, plan.dis_r);
  legacy_run::print_speeds(v_l, v_r);
  legacy_run::Pair p = legacy_run::limited_arc({v_l, v_r}, speed_l, speed_r);
  v_l = p.l;
  v_r = p.r;
  v_lm = v_l;
  v_rm = v_r;
  dir = v_l < 0 ? -1 : 1;

  legacy_run::clear_both();
  send_base_and_wait();
  // The mean of the wheel distances is the centre's path: 1024 and 546 give 785 mm, as 500 *
  // 1.5708 does.
  const int m = (plan.dis_l + plan.dis_r) / 2;
  for (;;) {
    legacy_run::read_wheels(wheels);
    if (near(wheels.x_l, plan.dis_l) && near(wheels.x_r, plan.dis_r)) return arrived();
    int amount = (m - (wheels.x_l + wheels.x_r) / 2) * dir;
    float theta_l = static_cast<float>(wheels.x_l) / static_cast<float>(radius + kHalfTrackMm * g);
    float theta_r = static_cast<float>(wheels.x_r) / static_cast<float>(radius - kHalfTrackMm * g);
    printf("theta_l=%f \t theta_r=%f\n", theta_l * 180 / 3.14, theta_r * 180 / 3.14);
    int diff = trunc_int((theta_l - theta_r) * radius);
    if (amount > kApproachMm) {
      printf("diff=%d\n", diff);
    } else {
      int8_t s = approach(amount);
      // The centre's speed is split by wheel radius, which keeps the arc's shape while slowing: at
      // radius 500 clockwise, 20 becomes 26 and 13.
      v_l = to_byte(s * t_l);
      v_r = to_byte(s * t_r);
    }
    int c = run_pid_v(diff);
    send_corrected(trunc_int(v_l - c * t_l), trunc_int(v_r + c * t_r));
    end_round();
  }
}

// The record must be of the type that the command letter implies, since the cast is unchecked.
// Only the low byte of the command counts. The result is 0 even for an unknown command or a
// refused arc.
int run_sp(int command, const void* record) {
  motor_send_start_packet(fd1);
  motor_send_start_packet(fd2);
  switch (static_cast<unsigned char>(command)) {
    case 's':
      run_sp_straight(static_cast<const RunSpStraightRecord*>(record));
      break;
    case 'r':
      run_sp_rotate(static_cast<const RunSpRotateRecord*>(record));
      break;
    case 'c':
      run_sp_circle(static_cast<const RunArcRecord*>(record));
      break;
    default:
      printf("command_errer\n");
      fflush(stdout);
  }
  motor_send_stop_packet(fd1);
  motor_send_stop_packet(fd2);
  return 0;
}
