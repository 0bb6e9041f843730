// SPDX-License-Identifier: MIT
// The end-to-end scenarios: the component on a PC, whichever driver answers its requests.
//
// Each scenario takes an open TKelvara and a Report, drives PC devices through the component
// only, and reports checks and values (report.h). The same code runs on the emulated PC, over
// the kelvara kernel module, and on the simulated PC, so their values can be compared.
//
// The scenarios run on the caller's thread and block it: they wait for devices in real time,
// with time-outs, since the machines they run on keep real time.
#pragma once

#include <cstdint>
#include <optional>

#include "kelvara/kelvara.h"
#include "tests/hw/scenarios/report.h"

namespace scenarios {

// Port reads and writes of every width on devices whose answers are known: the PCI host
// bridge's vendor and device id (a 32-bit write of 0xCF8, then 32-, 16- and 8-bit reads of
// 0xCFC), the COM2 UART's scratch register (8 bits) and the Bochs display interface (16 bits).
void RunPortIo(Kelvara::TKelvara& k, Report& report);

// Sound at 440 Hz and then at 1000 Hz, toneMs each. The tones themselves are measured by what
// records the speaker; the scenario reports the divisors, the timer's channel 2 status and the
// speaker gate left off.
void RunSound(Kelvara::TKelvara& k, Report& report, std::uint32_t toneMs);

// Where a scenario can learn how often the machine took an interrupt line: the kernel's
// interrupt counts, or a simulated interrupt controller's.
class LineCounter {
 public:
  virtual ~LineCounter() = default;
  // Interrupts taken so far on irq, or nothing when it cannot be known.
  virtual std::optional<std::uint64_t> Count(unsigned irq) = 0;
};

struct IrqOptions {
  // Whether a burst of N bytes must give exactly N interrupts of the line. So it does when the
  // writer runs on the processor that takes the line's interrupts, which takes each before the
  // next byte. From another processor the bytes can come faster than the interrupts are
  // taken, and an interrupt controller keeps one request of a line pending, not a count:
  // then the line may show 1 to N.
  bool exactBurstLines = true;
  // Whether a simulated interrupt goes through the interrupt controller and counts as an
  // interrupt of the line. The simulated PC raises the line; the kernel module signals the
  // hook itself, beside the controller, so that no simulation is ever lost to it.
  bool simulationsOnTheLine = true;
};

// The hook on COM2's IRQ 3, fed by the UART's transmitter-empty interrupt: what is held while
// the new hook is masked, N bytes written one at a time and in a burst, masking, simulating,
// unmasking and the release. Bytes are written as a program must, each when the transmit
// buffer is empty again.
void RunComponentIrq(Kelvara::TKelvara& k, Report& report, LineCounter& lines,
                     IrqOptions options = {});

}  // namespace scenarios
