// SPDX-License-Identifier: MIT
// The parallel port commands: printing through LPT1 with the emulator's port writing to a
// file, and what the module says while the kernel's own parallel-port drivers hold the port.
#include <fstream>
#include <string>

#include "drivers/hw/access_problems.h"
#include "drivers/hw/hardware_driver.h"
#include "kelvara/kelvara.h"
#include "tests/hw/guest/guest.h"
#include "tests/hw/guest/proc_interrupts.h"
#include "tests/hw/scenarios/lpt_scenario.h"
#include "winapi/device_io.h"

namespace guest {
namespace {

namespace lpt1 = scenarios::lpt1;

bool OpenOverModule(Kelvara::TKelvara& k, scenarios::Report& report) {
  winapi::RemoveAllDrivers();
  hw::HardwareInstallation installed = hw::InstallHardwareDriver();
  report.Check("driver-choice", installed.access == hw::HardwareAccess::KernelModule,
               installed.problem);
  return report.Check("open", installed.access && k.OpenDriver());
}

// The /proc/ioports entries that cover port, as "0378-037a : parport0" lines joined by " | ".
std::string IoportsHolding(unsigned port) {
  std::ifstream in("/proc/ioports");
  std::string line;
  std::string holders;
  while (std::getline(in, line)) {
    const auto dash = line.find('-');
    const auto colon = line.find(" : ");
    if (dash == std::string::npos || colon == std::string::npos || colon < dash) continue;
    try {
      const unsigned long first = std::stoul(line.substr(0, dash), nullptr, 16);
      const unsigned long last = std::stoul(line.substr(dash + 1, colon - dash - 1), nullptr, 16);
      if (port < first || port > last) continue;
    } catch (const std::exception&) {
      continue;
    }
    const auto start = line.find_first_not_of(' ');
    holders += (holders.empty() ? "" : " | ") + line.substr(start);
  }
  return holders;
}

}  // namespace

int Lpt() {
  scenarios::Report report("lpt");
  const std::string holders = IoportsHolding(lpt1::kBase);
  report.Check("parport-unloaded", holders.find("parport") == std::string::npos, holders);
  ProcInterrupts lines;
  {
    Kelvara::TKelvara k(nullptr);
    if (!OpenOverModule(k, report)) return report.Failures();
    scenarios::RunLptPrint(k, report, lines);
  }
  report.Check("line-free-after-release", !KelvaraHoldsALine());
  return report.Failures();
}

int LptHeld() {
  scenarios::Report report("lpt-held");
  const std::string holders = IoportsHolding(lpt1::kBase);
  report.Value("ioports", holders.empty() ? "none" : holders);
  report.Check("parport-holds-port", holders.find("parport") != std::string::npos, holders);
  const auto line = ReadInterruptLine(lpt1::kIrq);
  report.Value("irq7-owners", line && !line->owners.empty() ? line->owners : "none");

  Kelvara::TKelvara k(nullptr);
  if (!OpenOverModule(k, report)) return report.Failures();
  // A read of the data register that the module lets through shows the latch; a refused one
  // leaves the reply block as the read before it left it (0 on a fresh component).
  constexpr std::uint8_t kPattern = 0x5A;
  k.WriteByte(lpt1::kData, kPattern);
  const std::uint8_t read = k.ReadByte(lpt1::kData);
  report.Value("data-readback", scenarios::Hex(read, 2));
  report.Check("data-port-refused", read != kPattern, scenarios::Hex(read, 2));
  // The module refuses the port while parport_pc holds it, and says how to release it.
  const std::string refused = hw::ExplainLastRefusedPort();
  report.Value("refusal", refused);
  report.Check("refused-with-release-advice",
               refused.find("modprobe -r lp parport_pc") != std::string::npos, refused);
  // Where parport_pc took IRQ 7 too, the line cannot be hooked: it is not shared.
  k.SetIRQNum(lpt1::kIrq);
  k.SetIRQ(true);
  const bool hooked = k.IsIRQSet();
  report.Value("irq7-hooked", hooked ? 1 : 0);
  if (line && line->owners.find("parport") != std::string::npos) {
    report.Check("irq7-refused-while-parport-holds-it", !hooked);
  }
  k.SetIRQ(false);
  return report.Failures();
}

}  // namespace guest
