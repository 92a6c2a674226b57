// One status exchange with an emulated controller over its terminal, against
// the bare write and read of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "motor/motor_send_recv_packet.h"
#include "sim/devices/motor_controller.h"

namespace {

void BM_StatusExchange(benchmark::State& state) {
  sim::MotorController controller;
  int fd = open(controller.terminal_path().c_str(), O_RDWR | O_NOCTTY);
  int8_t speed;
  uint16_t pwm;
  int32_t count;
  for (auto _ : state) benchmark::DoNotOptimize(motor_recv_status_packet(fd, &speed, &pwm, &count));
  close(fd);
}
BENCHMARK(BM_StatusExchange)->UseRealTime();

void BM_BareExchange(benchmark::State& state) {
  sim::MotorController controller;
  int fd = open(controller.terminal_path().c_str(), O_RDWR | O_NOCTTY);
  const unsigned char request = 0x02;
  unsigned char reply[8];
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, &request, 1));
    benchmark::DoNotOptimize(read(fd, reply, 8));
  }
  close(fd);
}
BENCHMARK(BM_BareExchange)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
