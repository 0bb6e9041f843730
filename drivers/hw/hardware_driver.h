// SPDX-License-Identifier: MIT
// Choosing and installing the port driver for real hardware.
//
// A program that runs the component on the machine it is on (the command-line tool's
// "--machine hw") calls InstallHardwareDriver once at start. It installs, for the system
// directory's "kelvara.vxd" (the second device path the component tries):
//   - the kernel driver (KernelPortDriver) when /dev/kelvara can be opened;
//   - otherwise the user-space driver (IopermPortDriver) when ioperm or /dev/port works;
//   - otherwise nothing; problem then says, attempt by attempt, what stood in the way.
// When a later open still fails (the module was unloaded, say), ExplainLastOpenFailure
// (access_problems.h) tells why.
//
//   hw::HardwareInstallation hwDriver = hw::InstallHardwareDriver();
//   if (!hwDriver.access) { std::cerr << hwDriver.problem << '\n'; return 1; }
//   std::cerr << "ports through " << hw::DescribeAccess(*hwDriver.access) << '\n';
//
// Thread safety: may be called from any thread; the drivers it installs are thread-safe. The
// probe gives the calling thread the ports when it ends with ioperm.
#pragma once

#include <optional>
#include <string>

namespace hw {

enum class HardwareAccess {
  KernelModule,      // /dev/kelvara: all widths and the interrupt hook
  PortInstructions,  // ioperm: all widths, no hook
  PortFile,          // /dev/port: 8-bit accesses only, no hook
};

// A short description for messages, e.g. "the kelvara kernel module (/dev/kelvara)".
const char* DescribeAccess(HardwareAccess access);

struct HardwareInstallation {
  std::optional<HardwareAccess> access;  // none: nothing was installed
  std::string deviceName;                // the device name installed under, when installed
  std::string problem;                   // why nothing works, when nothing was installed
};

HardwareInstallation InstallHardwareDriver();

}  // namespace hw
