// The modulated build of the run module, carried by modulated_run_bench in
// place of legacy/run.cc: its law is named run_mod_v, the set functions keep
// the law's history, no step prints the controllers' speed and drive, and the
// arc step prints the wheels' angles in radians.
#include "legacy/run.h"
#include "legacy/run_body.h"

namespace {

constexpr legacy_run::Variant kVariant{
    .set_resets_law = false, .pwm_line = false, .theta_in_degrees = false};
legacy_run::RunState state;

}  // namespace

int8_t run_mod_v(int diff) {
  return legacy_run::correct(state.law, diff);
}

void run_mod_v_init() {
  legacy_run::reset(state.law);
}

#include "legacy/run_functions.inc"
