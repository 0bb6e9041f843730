// SPDX-License-Identifier: MIT
// Devices the tool puts on the simulated PC's parallel port: the lpt command's printer and
// loopback plug, the --lpt1 option and the console's attach command.
//
// A device is named by a choice, as --lpt1 takes it:
//   none          nothing: the port reads as an empty one
//   printer:FILE  a printer writing what it takes to FILE (created or truncated)
//   loopback      the loopback plug (loopback_plug.h)
//   lcd:COLSxROWS[:WIRING]  an HD44780 character display (lcd_module.h) of that size (16x2,
//                 20x4, ...), wired winamp (the default) or 4bit; followed by the run's display
//                 view (lcd_view.h)
//   spi-flash:IMAGE[:CHIP[:WIRING]]  a 25-series flash chip (spi_flash.h) on a bit-banging
//                 cable, wired rayer (the default) or xilinx, holding IMAGE and writing each
//                 completed program and erase back to it; the chip by name (W25Q32), else the
//                 one of the image's size
// A choice's fields are split at colons, so IMAGE holds none (a printer's FILE may). The console's
// attach command takes the same devices as words, where a file name may hold colons: attach lpt1
// printer FILE, attach lpt1 lcd 20x4 [WIRING], attach lpt1 spi-flash IMAGE [CHIP [WIRING]]. A
// device attached replaces the one before; a printer's file is complete once it has been replaced
// or the run has ended. An image that cannot be used (read-only, of no chip's size) is refused when
// the device is attached, before the command runs.
#pragma once

#include <memory>
#include <string>

#include "drivers/sim/lcd_module.h"
#include "drivers/sim/parallel_printer.h"
#include "drivers/sim/simulated_pc.h"
#include "drivers/sim/spi_flash_cable.h"
#include "tools/console.h"
#include "tools/run_context.h"

namespace tool {

// A parsed device choice.
struct LptDeviceChoice {
  enum class Kind { None, Printer, Loopback, Lcd, SpiFlash };
  Kind kind = Kind::None;
  std::string file;  // the printer's file, the flash's image
  sim::LcdGeometry geometry;
  sim::LcdWiring lcdWiring = sim::LcdWiring::Winamp;
  std::string chip;  // the flash chip's name, or empty to go by the image's size
  sim::SpiWiring spiWiring = sim::SpiWiring::Rayer;
};

// Parses a choice as listed above. Throws UsageError saying what the choice should look like.
LptDeviceChoice ParseLptDevice(const std::string& choice);
// The same from the console's words after "lpt1" (a file name is one word).
LptDeviceChoice ParseLptDeviceWords(const std::vector<std::string>& words);

// Puts the device choice names on LPT1 of the context's simulated PC, keeping whatever must live
// as long as the run in the context. Throws UsageError without a simulated PC, and
// std::runtime_error saying why a device's file cannot be used.
void AttachLptDevice(RunContext& context, const LptDeviceChoice& choice);

// Puts a printer writing to path on LPT1 of pc. Throws std::runtime_error saying why the file
// cannot be written.
std::shared_ptr<sim::ParallelPrinter> AttachPrinter(sim::SimulatedPc& pc, const std::string& path);
void AttachLoopback(sim::SimulatedPc& pc);

// The console's attach command on the run's machine: fails with a reason on a machine other
// than the simulated PC, for a port other than lpt1, for an unknown device and for a file that
// cannot be written.
Console::Action AttachCommand(RunContext& context);
// The console's lcd command: prints the rows of the display on LPT1, framed.
Console::Action LcdCommand(RunContext& context, std::ostream& out);

}  // namespace tool
