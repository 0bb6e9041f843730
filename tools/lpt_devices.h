// SPDX-License-Identifier: MIT
// Devices the tool puts on the simulated PC's parallel port: the lpt command's printer and
// loopback plug, and the console's attach command.
//
//   attach lpt1 printer FILE   a printer writing what it takes to FILE (created or truncated)
//   attach lpt1 loopback       the loopback plug (loopback_plug.h)
//   attach lpt1 none           nothing: the port reads as an empty one
// A device attached replaces the one before; a printer's file is complete once it has been
// replaced or the run has ended.
#pragma once

#include <memory>
#include <string>

#include "drivers/sim/parallel_printer.h"
#include "drivers/sim/simulated_pc.h"
#include "tools/console.h"
#include "tools/run_context.h"

namespace tool {

// Puts a printer writing to path on LPT1 of pc. Throws std::runtime_error saying why the file
// cannot be written.
std::shared_ptr<sim::ParallelPrinter> AttachPrinter(sim::SimulatedPc& pc, const std::string& path);
void AttachLoopback(sim::SimulatedPc& pc);

// The console's attach command on the run's machine: fails with a reason on a machine other
// than the simulated PC, for a port other than lpt1, for an unknown device and for a file that
// cannot be written.
Console::Action AttachCommand(RunContext& context);

}  // namespace tool
