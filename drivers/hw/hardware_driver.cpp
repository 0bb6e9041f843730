// SPDX-License-Identifier: MIT
#include "drivers/hw/hardware_driver.h"

#include <memory>
#include <vector>

#include "drivers/hw/access_problems.h"
#include "drivers/hw/ioperm_port_driver.h"
#include "drivers/hw/kernel_port_driver.h"
#include "kelvara/driver_protocol.h"
#include "winapi/device_io.h"

namespace hw {

const char* DescribeAccess(HardwareAccess access) {
  switch (access) {
    case HardwareAccess::KernelModule:
      return "the kelvara kernel module (/dev/kelvara)";
    case HardwareAccess::PortInstructions:
      return "ioperm and the processor's port instructions (no interrupt hook)";
    case HardwareAccess::PortFile:
      return "/dev/port (8-bit accesses only, no interrupt hook)";
  }
  return "unknown";
}

HardwareInstallation InstallHardwareDriver() {
  HardwareInstallation result;
  std::vector<AccessAttempt> attempts;

  int error = 0;
  // The opened device is a temporary that closes before the body runs, so the probe holds no node
  // while the driver is installed.
  if (KernelDeviceAt(kKernelDevicePath)(error)) {
    result.access = HardwareAccess::KernelModule;
    result.deviceName =
        winapi::InstallSystemDriver(Kelvara::kDriverFileName, std::make_shared<KernelPortDriver>());
    return result;
  }
  attempts.push_back({AccessMethod::KernelDevice, kKernelDevicePath, error});

  IopermOptions options;
  std::vector<AccessAttempt> userAttempts;
  if (std::optional<UserPortAccess> access = FindUserPortAccess(options, &userAttempts)) {
    result.access = *access == UserPortAccess::PortInstructions ? HardwareAccess::PortInstructions
                                                                : HardwareAccess::PortFile;
    result.deviceName = winapi::InstallSystemDriver(Kelvara::kDriverFileName,
                                                    std::make_shared<IopermPortDriver>(options));
    return result;
  }
  attempts.insert(attempts.end(), userAttempts.begin(), userAttempts.end());
  // The explanation must come before the attempts are moved into the record.
  result.problem = ExplainAccessFailure(attempts, ReadAccessFacts());
  RecordFailedOpen(std::move(attempts));
  return result;
}

}  // namespace hw
