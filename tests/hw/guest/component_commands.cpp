// SPDX-License-Identifier: MIT
// The commands that run the shared scenarios through the component, over the drivers a real
// program gets from InstallHardwareDriver.
#include <cstdio>
#include <memory>
#include <string>

#include "drivers/hw/access_problems.h"
#include "drivers/hw/hardware_driver.h"
#include "drivers/hw/kernel_port_driver.h"
#include "drivers/hw/port_instructions.h"
#include "kelvara/kelvara.h"
#include "tests/hw/guest/guest.h"
#include "tests/hw/guest/proc_interrupts.h"
#include "tests/hw/scenarios/scenarios.h"
#include "winapi/device_io.h"

namespace guest {
namespace {

// Runs each shared scenario on a component opened over whichever driver the machine really offers,
// and returns the number of failed checks. The commands first replace the installed drivers and
// compare the access obtained with the one they expect, then hand the open component to the
// scenario. The last function instead ends the virtual machine by writing to a port.
constexpr std::uint16_t kDebugExitPort = 0xF4;  // QEMU's isa-debug-exit device
constexpr std::uint32_t kToneMs = 400;
constexpr char kSameCpuLabel[] = "same-cpu";  // run on the processor that takes IRQ 3

std::string Describe(const hw::HardwareInstallation& installed) {
  return installed.access ? hw::DescribeAccess(*installed.access) : installed.problem;
}

// Installs what a program on this machine gets, and opens a component over it.
bool OpenOverHardware(Kelvara::TKelvara& k, scenarios::Report& report,
                      hw::HardwareAccess expected) {
  // Clears drivers left from earlier, so that the component can only open what the next line
  // installs.
  winapi::RemoveAllDrivers();
  hw::HardwareInstallation installed = hw::InstallHardwareDriver();
  report.Check("driver-choice", installed.access == expected, Describe(installed));
  // The result tells only whether the component opened. An unexpected driver is reported as a
  // failure above but does not stop the caller.
  return report.Check("open", installed.access && k.OpenDriver());
}

}  // namespace

int NoModule() {
  scenarios::Report report("no-module");
  Kelvara::TKelvara k(nullptr);
  // The result is dropped on purpose: the checks below are still worth making, and a failure is
  // already counted in the report.
  OpenOverHardware(k, report, hw::HardwareAccess::PortInstructions);

  hw::KernelPortDriver kernel;
  report.Check("kernel-driver-refuses", kernel.Open(0, 0) == nullptr);
  // Read directly after the refused open, because the next failed open would replace the record.
  std::string why = hw::ExplainLastOpenFailure();
  report.Value("explanation", why);
  report.Check(
      "explains-module-not-loaded",
      why.find("/dev/kelvara: the kelvara kernel module is not loaded") != std::string::npos, why);

  k.SetIRQNum(3);
  k.SetIRQ(true);
  report.Check("no-hook-without-module", !k.IsIRQSet());
  return report.Failures();
}

int Ports() {
  scenarios::Report report("ports");
  Kelvara::TKelvara k(nullptr);
  if (!OpenOverHardware(k, report, hw::HardwareAccess::KernelModule)) return report.Failures();
  scenarios::RunPortIo(k, report);
  return report.Failures();
}

int Sound() {
  scenarios::Report report("sound");
  Kelvara::TKelvara k(nullptr);
  if (!OpenOverHardware(k, report, hw::HardwareAccess::KernelModule)) return report.Failures();
  scenarios::RunSound(k, report, kToneMs);
  return report.Failures();
}

int Irq(const char* label) {
  scenarios::Report report(Labelled("irq", label));
  ProcInterrupts lines;
  {
    // The inner block destroys the component before the line is checked below, so that check
    // covers release by the destructor.
    Kelvara::TKelvara k(nullptr);
    if (!OpenOverHardware(k, report, hw::HardwareAccess::KernelModule)) return report.Failures();
    // init sends COM2's interrupts to the first processor and runs this on each, labelled.
    scenarios::IrqOptions options;
    // The null test has to come first, as building a std::string from a null pointer is undefined.
    // No label or "same-cpu" gives true, any other label false.
    options.exactBurstLines = label == nullptr || std::string(label) == kSameCpuLabel;
    options.simulationsOnTheLine = false;
    scenarios::RunComponentIrq(k, report, lines, options);
  }
  report.Check("line-free-after-release", !KelvaraHoldsALine());
  return report.Failures();
}

// "irq" with "same-cpu" gives "irq-same-cpu", and a null label gives plain "irq". An empty label
// is not null and gives "irq-".
std::string Labelled(const char* command, const char* label) {
  return label ? std::string(command) + "-" + label : std::string(command);
}

int Exit(int code) {
  // Without the permission, the port write below would fault and kill the process.
  if (hw::GrantThisThreadPorts() != 0) {
    std::perror("ioperm");
    return 1;
  }
  // The machine stops at the write below, so text still buffered would be lost.
  std::fflush(stdout);
  // Only the low eight bits are sent. QEMU exits with twice the value plus one: 0 becomes status
  // 1, and 1 becomes 3.
  hw::OutByte(kDebugExitPort, static_cast<std::uint8_t>(code));
  std::fprintf(stderr, "isa-debug-exit did not end the machine\n");
  return 1;
}

}  // namespace guest
