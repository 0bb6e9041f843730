// SPDX-License-Identifier: MIT
// kelvara_hw_sim: the emulated PC's scenarios on the simulated PC, for comparison.
//
//   kelvara_hw_sim SPEAKER.wav [LPT.out]
//
// Runs the same scenario code as kelvara-guest, through the component and the simulated PC's
// driver, on a clock that keeps real time, and prints the same report lines; the speaker is
// recorded to SPEAKER.wav at the emulator's rate, and the interrupt counts of a line are those
// of the simulated interrupt controller. With LPT.out, a printer on LPT1 prints the lpt scenario
// to that file. The checks are the real PC's: where the simulated PC
// lacks a device they fail, and compare.sh says which differences are documented. Exits 0 when the
// scenarios ran, 1 when the driver or the recording could not be set up.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "drivers/sim/parallel_printer.h"
#include "drivers/sim/sim_driver.h"
#include "drivers/sim/simulated_pc.h"
#include "kelvara/driver_protocol.h"
#include "kelvara/kelvara.h"
#include "tests/hw/scenarios/lpt_scenario.h"
#include "tests/hw/scenarios/scenarios.h"
#include "winapi/device_io.h"

namespace {

constexpr int kEmulatorSampleRate = 44100;  // what QEMU's wav backend writes
constexpr std::uint32_t kToneMs = 400;      // as kelvara-guest plays them

// The interrupts the simulated PC's interrupt controller has taken on a line.
class PicLineCounts final : public scenarios::LineCounter {
 public:
  explicit PicLineCounts(sim::SimulatedPc& pc) : pc_(pc) {}
  std::optional<std::uint64_t> Count(unsigned irq) override { return pc_.Pic().Delivered(irq); }

 private:
  sim::SimulatedPc& pc_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: kelvara_hw_sim SPEAKER.wav [LPT.out]\n");
    return 2;
  }
  auto pc = sim::SimulatedPc::Builder().Build();
  winapi::InstallDriver(Kelvara::kDriverFileName, std::make_shared<sim::SimulatedPcDriver>(pc));
  std::string error;
  if (!pc->Speaker().StartRecording(argv[1], error, kEmulatorSampleRate)) {
    std::fprintf(stderr, "kelvara_hw_sim: %s\n", error.c_str());
    return 1;
  }

  // A component of its own for each scenario, as each runs in a process of its own in the
  // guest: no reply block carries over from one to the next.
  {
    Kelvara::TKelvara k(nullptr);
    if (!k.OpenDriver()) return 1;
    scenarios::Report ports("ports");
    scenarios::RunPortIo(k, ports);
  }
  {
    Kelvara::TKelvara k(nullptr);
    if (!k.OpenDriver()) return 1;
    scenarios::Report sound("sound");
    scenarios::RunSound(k, sound, kToneMs);
  }
  {
    Kelvara::TKelvara k(nullptr);
    if (!k.OpenDriver()) return 1;
    PicLineCounts lines(*pc);
    scenarios::Report irq("irq");
    scenarios::RunComponentIrq(k, irq, lines);
  }
  if (argc == 3) {
    auto printer = sim::ParallelPrinter::Create(argv[2], error);
    if (!printer) {
      std::fprintf(stderr, "kelvara_hw_sim: %s\n", error.c_str());
      return 1;
    }
    pc->Lpt1().Attach(printer);
    Kelvara::TKelvara k(nullptr);
    if (!k.OpenDriver()) return 1;
    PicLineCounts lines(*pc);
    scenarios::Report lpt("lpt");
    scenarios::RunLptPrint(k, lpt, lines);
    pc->Lpt1().Detach();
    if (!printer->Flush(error)) {
      std::fprintf(stderr, "kelvara_hw_sim: %s\n", error.c_str());
      return 1;
    }
  }

  if (!pc->Speaker().StopRecording(error)) {
    std::fprintf(stderr, "kelvara_hw_sim: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
