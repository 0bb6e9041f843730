// SPDX-License-Identifier: MIT
// The parallel port scenario: LPT1 (0x378, IRQ 7) with a printer on it, through the component.
//
// On the emulated PC the printer is the emulator's parallel port writing to a file; on the
// simulated PC a ParallelPrinter. The harness compares the file with the block the scenario
// reports as expected-hex.
#pragma once

#include <cstdint>
#include <vector>

#include "kelvara/kelvara.h"
#include "tests/hw/scenarios/report.h"
#include "tests/hw/scenarios/scenarios.h"

namespace scenarios {

namespace lpt1 {
constexpr std::uint16_t kBase = 0x378;
constexpr unsigned kIrq = 7;
constexpr std::uint16_t kData = kBase + 0;
constexpr std::uint16_t kStatus = kBase + 1;   // bit 7 not BUSY, 6 nACK, 5 PAPER-OUT, 4 SELECT,
                                               // 3 nERROR; bits 2-0 reserved
constexpr std::uint16_t kControl = kBase + 2;  // bit 0 STROBE, 1 AUTO-FEED, 2 nINIT, 3 SELECT-IN,
                                               // 4 interrupt enable, 5 data direction in
constexpr std::uint8_t kStatusNotBusy = 0x80;
constexpr std::uint8_t kStatusLines = 0xF8;  // the five lines; the reserved bits differ by port
constexpr std::uint8_t kControlStrobe = 0x01;
constexpr std::uint8_t kControlInit = 0x04;
constexpr std::uint8_t kControlSelectIn = 0x08;
constexpr std::uint8_t kControlIrqEnable = 0x10;
constexpr std::uint8_t kControlIdle = kControlInit | kControlSelectIn;  // printer selected
constexpr std::uint8_t kControlWritable = 0x3F;
}  // namespace lpt1

// The bytes the scenario prints: first polled, then by interrupt.
std::vector<std::uint8_t> LptPolledBlock();
std::vector<std::uint8_t> LptInterruptBlock();

// Register read-back, then the polled block (each byte once BUSY has fallen, with a strobe
// pulse), then the hook on IRQ 7 with the port's interrupt enabled and the interrupt block (each
// byte after the one before has been acknowledged by an interrupt), then interrupts disabled and
// the hook released. Reports the interrupts the handler and the line saw for each part.
void RunLptPrint(Kelvara::TKelvara& k, Report& report, LineCounter& lines);

}  // namespace scenarios
