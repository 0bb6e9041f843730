// Port operations through the component on the simulated PC, against the same access made on
// the port bus directly: the ratio is what the request path (handle look-up, driver dispatch,
// block copies) costs.
#include <benchmark/benchmark.h>

#include <memory>

#include "drivers/sim/sim_driver.h"
#include "kelvara/kelvara.h"

namespace {

struct Machine {
  Machine() { winapi::InstallDriver("kelvara.vxd", std::make_shared<sim::SimulatedPcDriver>(pc)); }
  ~Machine() { winapi::RemoveDriver("kelvara.vxd"); }
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::SimulatedPc> pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
};

void BM_BusReadByteDirect(benchmark::State& state) {
  Machine m;
  for (auto _ : state) benchmark::DoNotOptimize(m.pc->Bus().ReadByte(0x80));
}
BENCHMARK(BM_BusReadByteDirect);

void BM_ComponentReadByte(benchmark::State& state) {
  Machine m;
  Kelvara::TKelvara k(nullptr);
  k.OpenDriver();
  for (auto _ : state) benchmark::DoNotOptimize(k.ReadByte(0x80));
}
BENCHMARK(BM_ComponentReadByte);

void BM_ComponentWriteByte(benchmark::State& state) {
  Machine m;
  Kelvara::TKelvara k(nullptr);
  k.OpenDriver();
  std::uint8_t v = 0;
  for (auto _ : state) k.WriteByte(0x80, v++);
}
BENCHMARK(BM_ComponentWriteByte);

}  // namespace
