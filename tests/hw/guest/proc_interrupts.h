// SPDX-License-Identifier: MIT
// The kernel's interrupt counts, from /proc/interrupts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/hw/scenarios/scenarios.h"

namespace guest {

struct InterruptLine {
  std::uint64_t count = 0;  // interrupts taken, all processors together
  std::string owners;       // the names of the handlers on the line, as the kernel lists them
};

// The line irq as /proc/interrupts shows it, or nothing when it is not listed.
std::optional<InterruptLine> ReadInterruptLine(unsigned irq);

// Whether any line lists a handler named kelvara.
bool KelvaraHoldsALine();

// Line counts for the scenarios.
class ProcInterrupts final : public scenarios::LineCounter {
 public:
  std::optional<std::uint64_t> Count(unsigned irq) override;
};

}  // namespace guest
