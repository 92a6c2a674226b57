// One control step of the straight-run and rotation controllers against the
// bare cost of the four exchanges it makes (two status, two control), on the
// same pseudo-terminals with the same emulated controllers. own_cost_pct is
// the step's time beyond the bare exchanges, in percent of them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "heading/test_compass.h"
#include "motion/run_rotate.h"
#include "motion/run_straight.h"
#include "motor/motor.h"
#include "sim/devices/motor_controller.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Wheels {
  Wheels() {
    motor_open(left.terminal_path().c_str(), &ml);
    motor_open(right.terminal_path().c_str(), &mr);
    // Running, so that no step sends a start request.
    motor_set_speed(ml, 0);
    motor_set_speed(mr, 0);
    angle = 45;
  }
  ~Wheels() {
    motor_close(ml);
    motor_close(mr);
  }
  // What a step sends, written and read directly.
  void bare_exchanges() {
    static const unsigned char status = 0x02;
    static const unsigned char control[4] = {0x01, 0, 50, 3};
    unsigned char reply[8];
    benchmark::DoNotOptimize(write(ml->fd, &status, 1));
    benchmark::DoNotOptimize(read(ml->fd, reply, 8));
    benchmark::DoNotOptimize(write(mr->fd, &status, 1));
    benchmark::DoNotOptimize(read(mr->fd, reply, 8));
    benchmark::DoNotOptimize(write(ml->fd, control, 4));
    benchmark::DoNotOptimize(read(ml->fd, reply, 1));
    benchmark::DoNotOptimize(write(mr->fd, control, 4));
    benchmark::DoNotOptimize(read(mr->fd, reply, 1));
  }
  sim::MotorController left{"kebO1"}, right{"kebO0"};
  MotorHandle* ml = nullptr;
  MotorHandle* mr = nullptr;
};

void BM_BareExchanges(benchmark::State& state) {
  Wheels w;
  for (auto _ : state) w.bare_exchanges();
}
BENCHMARK(BM_BareExchanges)->UseRealTime();

void BM_StraightStep(benchmark::State& state) {
  Wheels w;
  StraightRun* run = run_straight_init(w.ml, w.mr);
  for (auto _ : state) benchmark::DoNotOptimize(run_straight_to(1000, 15, 45, run));
  run_straight_finish(run);
}
BENCHMARK(BM_StraightStep)->UseRealTime();

void BM_RotateStep(benchmark::State& state) {
  Wheels w;
  RotateRun* run = run_rotate_init(w.ml, w.mr);
  for (auto _ : state) benchmark::DoNotOptimize(run_rotate_to(45, 15, run));
  run_rotate_finish(run);
}
BENCHMARK(BM_RotateStep)->UseRealTime();

double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double median_pct(std::vector<double>& ratios) {
  if (ratios.empty()) return 0;
  std::sort(ratios.begin(), ratios.end());
  return 100.0 * (ratios[ratios.size() / 2] - 1.0);
}

// Blocks of steps and of bare exchanges taken in turn, so that both see the
// same load on the machine; the median of the blocks' ratios keeps a block
// that another process interrupted from counting. own_cost_pct compares
// elapsed time, own_cpu_pct the CPU time this thread spent (the controller's
// arithmetic and the system calls of its exchanges).
template <typename Step>
void own_cost(benchmark::State& state, Wheels& w, Step step) {
  constexpr int kBlock = 8;
  std::vector<double> elapsed, cpu;
  for (auto _ : state) {
    auto t0 = Clock::now();
    double c0 = thread_cpu_seconds();
    for (int i = 0; i < kBlock; ++i) step();
    auto t1 = Clock::now();
    double c1 = thread_cpu_seconds();
    for (int i = 0; i < kBlock; ++i) w.bare_exchanges();
    auto t2 = Clock::now();
    double c2 = thread_cpu_seconds();
    elapsed.push_back(std::chrono::duration<double>(t1 - t0).count() /
                      std::chrono::duration<double>(t2 - t1).count());
    cpu.push_back((c1 - c0) / (c2 - c1));
  }
  state.counters["own_cost_pct"] = median_pct(elapsed);
  state.counters["own_cpu_pct"] = median_pct(cpu);
}

void BM_StraightStepOwnCost(benchmark::State& state) {
  Wheels w;
  StraightRun* run = run_straight_init(w.ml, w.mr);
  own_cost(state, w, [&] { benchmark::DoNotOptimize(run_straight_to(1000, 15, 45, run)); });
  run_straight_finish(run);
}
BENCHMARK(BM_StraightStepOwnCost)->UseRealTime();

void BM_RotateStepOwnCost(benchmark::State& state) {
  Wheels w;
  RotateRun* run = run_rotate_init(w.ml, w.mr);
  own_cost(state, w, [&] { benchmark::DoNotOptimize(run_rotate_to(45, 15, run)); });
  run_rotate_finish(run);
}
BENCHMARK(BM_RotateStepOwnCost)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
