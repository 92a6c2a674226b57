// The run module of the older generation, as run_bench and legacy_run_obj
// carry it: its law is run_pid_v, every set function resets the law, and the
// steps print the controllers' speed and drive.
#include "legacy/run.h"

#include "legacy/run_body.h"

namespace {

constexpr legacy_run::Variant kVariant{
    .set_resets_law = true, .pwm_line = true, .theta_in_degrees = true};
legacy_run::RunState state;

}  // namespace

int8_t run_pid_v(int diff) {
  return legacy_run::correct(state.law, diff);
}

void run_pid_v_init() {
  legacy_run::reset(state.law);
}

#include "legacy/run_functions.inc"
