// Devices the tool puts on the simulated PC's parallel port: the lpt command's printer and
// loopback plug, the --lpt1 option and the console's attach command.
//
// A device is named by a spec, as --lpt1 takes it:
//   none          nothing: the port reads as an empty one
//   printer:FILE  a printer writing what it takes to FILE (created or truncated)
//   loopback      the loopback plug (loopback_plug.h)
// The console's attach command takes the same devices as words: attach lpt1 printer FILE,
// attach lpt1 loopback, attach lpt1 none. A device attached replaces the one before; a
// printer's file is complete once it has been replaced or the run has ended.
#pragma once

#include <memory>
#include <string>

#include "drivers/sim/parallel_printer.h"
#include "drivers/sim/simulated_pc.h"
#include "tools/console.h"
#include "tools/run_context.h"

namespace tool {

// A parsed device spec.
struct LptDeviceSpec {
  enum class Kind { None, Printer, Loopback };
  Kind kind = Kind::None;
  std::string file;  // the printer's file
};

// Parses a spec as listed above. Throws UsageError saying what the spec should look like.
LptDeviceSpec ParseLptDevice(const std::string& spec);

// Puts the device spec names on LPT1 of the context's simulated PC, keeping whatever must live
// as long as the run in the context. Throws UsageError without a simulated PC, and
// std::runtime_error saying why a device's file cannot be used.
void AttachLptDevice(RunContext& context, const LptDeviceSpec& spec);

// Puts a printer writing to path on LPT1 of pc. Throws std::runtime_error saying why the file
// cannot be written.
std::shared_ptr<sim::ParallelPrinter> AttachPrinter(sim::SimulatedPc& pc, const std::string& path);
void AttachLoopback(sim::SimulatedPc& pc);

// The console's attach command on the run's machine: fails with a reason on a machine other
// than the simulated PC, for a port other than lpt1, for an unknown device and for a file that
// cannot be written.
Console::Action AttachCommand(RunContext& context);

}  // namespace tool
