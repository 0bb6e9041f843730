// SPDX-License-Identifier: MIT
// The parallel port on the simulated PC's board: LPT1 as the PC has it, and a second port at
// LPT2 (0x278, IRQ 5) added with the builder, each printing to its own printer and interrupting
// on its own line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/sim/parallel_printer.h"
#include "drivers/sim/simulated_pc.h"

namespace {

using namespace std::chrono_literals;
using P = sim::ParallelPort;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which then fails the comparison with the
  // expected byte.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ParallelPortOnThePcTest, Lpt2FromTheBuilderPrintsAndInterruptsOnItsOwnLine) {
  auto clock = std::make_shared<sim::ManualClock>();
  sim::SimulatedPc::Builder builder;
  // The clock is set before builder.Clock() is read for the second port, so one Advance moves both
  // the port and the board.
  builder.WithClock(clock);
  auto lpt2 = std::make_shared<P>(builder.Clock(), P::kLpt2Base);
  // The port range includes its last address, hence the - 1.
  builder.AddDevice("lpt2", lpt2, {{P::kLpt2Base, P::kLpt2Base + P::kDecodedPorts - 1}},
                    {{P::kLpt2Irq, lpt2->IrqLine()}});
  auto pc = builder.Build();
  ASSERT_EQ(pc->Device("lpt2"), lpt2);
  ASSERT_NE(pc->Device("lpt1"), nullptr);

  // The reference is to a port owned by pc or lpt2, so both must outlive the vector.
  struct Port {
    P& port;
    std::uint16_t base;
    unsigned irq;
    std::uint8_t byte;
    std::string path;
    std::shared_ptr<sim::ParallelPrinter> printer;
  };
  // The process id keeps test runs at the same time from writing to each other's files.
  const std::string stem =
      (std::filesystem::temp_directory_path() / ("kelvara-lpt2-" + std::to_string(::getpid())))
          .string();
  std::vector<Port> ports{{pc->Lpt1(), P::kLpt1Base, P::kLpt1Irq, '1', stem + ".1", nullptr},
                          {*lpt2, P::kLpt2Base, P::kLpt2Irq, '2', stem + ".2", nullptr}};
  sim::PortBus& bus = pc->Bus();
  // Both ports are unmasked and enabled before either prints, so an interrupt on the wrong line
  // would be delivered and counted.
  for (Port& p : ports) {
    std::string error;
    p.printer = sim::ParallelPrinter::Create(p.path, error);
    ASSERT_TRUE(p.printer) << error;
    p.port.Attach(p.printer);
    pc->Pic().SetMasked(p.irq, false);
    bus.WriteByte(p.base + P::kControl, P::kPowerOnControl | P::kControlIrqEnable);
  }
  for (Port& p : ports) {
    SCOPED_TRACE(p.base);
    // The counts are compared as differences, because the second pass starts with the first port's
    // interrupt already counted.
    const std::uint64_t before1 = pc->Pic().Delivered(P::kLpt1Irq);
    const std::uint64_t before2 = pc->Pic().Delivered(P::kLpt2Irq);
    bus.WriteByte(p.base + P::kData, p.byte);
    // Data goes first, then the strobe bit is set and cleared with no device time between. The 1
    // ms that follows covers the printer's busy time and its acknowledge pulse, whose end raises
    // the interrupt.
    bus.WriteByte(p.base + P::kControl,
                  P::kPowerOnControl | P::kControlIrqEnable | P::kControlStrobe);
    bus.WriteByte(p.base + P::kControl, P::kPowerOnControl | P::kControlIrqEnable);
    clock->Advance(1ms);
    EXPECT_EQ(pc->Pic().Delivered(P::kLpt1Irq) - before1, p.irq == P::kLpt1Irq ? 1u : 0u);
    EXPECT_EQ(pc->Pic().Delivered(P::kLpt2Irq) - before2, p.irq == P::kLpt2Irq ? 1u : 0u);
  }
  for (Port& p : ports) {
    std::string error;
    // The printer is flushed before its file is read, so that bytes it still holds are in the
    // file.
    EXPECT_TRUE(p.printer->Flush(error)) << error;
    EXPECT_EQ(ReadFile(p.path), std::vector<std::uint8_t>{p.byte});
    p.port.Detach();
    std::filesystem::remove(p.path);
  }
}

}  // namespace
