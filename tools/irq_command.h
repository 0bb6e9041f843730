// SPDX-License-Identifier: MIT
// kelvara irq LINE: hooks the line, drives an interrupt source through ports for a while, as a
// program drives it on a PC, and prints how many handler calls and counted events there were.
#pragma once

#include <string>

#include "tools/run_context.h"

namespace tool {

struct IrqOptions {
  unsigned line = 0;
  std::string uart;  // "com1" or "com2": transmitter-empty interrupts, one per byte
  unsigned bytes = 0;
  unsigned rtcHz = 0;  // the CMOS clock's periodic interrupt, 2 to 8192 Hz (a power of two)
  unsigned forMs = 0;
  unsigned simulate = 0;  // simulated interrupts, each delivered by unmasking
};

// Checks the options; an error text, or empty.
std::string CheckIrqOptions(const IrqOptions& options);

// Runs the command; returns the exit status (1 when the driver or the hook failed, 128 + N when
// stopped by signal N).
int RunIrq(const RunOptions& run, const IrqOptions& options);

}  // namespace tool
