// SPDX-License-Identifier: MIT
// The port driver for machines without the kelvara kernel module.
//
// It answers the port driver protocol (kelvara/driver_protocol.h) from user space. Each open
// takes the first way to the ports that works:
//   1. ioperm and the processor's port instructions: reads and writes of 8, 16 and 32 bits.
//      The permission is per thread, so every thread that sends a port request is given the
//      ports on its first request (see port_instructions.h).
//   2. /dev/port: 8-bit reads and writes only. The kernel's /dev/port splits a wider access into
//      single bytes, which is not what a 16- or 32-bit device register expects (a 4-byte write
//      to 0xCF8 does not reach the PCI address register as one access), so 16- and 32-bit
//      requests fail there and touch nothing.
// When neither works the open is refused, and the attempts are recorded for
// ExplainLastOpenFailure (access_problems.h).
//
// There is no interrupt hook: rqSetIRQ replies {0, 0} (not hooked), rqSetIRQMask replies 0
// (masked), rqSimulateIRQ fails. As every port driver here does, a request succeeds only with
// the input and output lengths of its code; a port above 0xFFFF, a value wider than the access,
// or a mask value other than 0 or 1 fails too, and a failed request leaves the output alone.
//
//   winapi::InstallSystemDriver("kelvara.vxd", std::make_shared<hw::IopermPortDriver>());
//
// The I/O permission a thread gets stays with it after the instance is closed, goes to the
// threads and processes it creates, and survives a change of user (setuid): a program that
// opens the driver as root and then drops root keeps the ports. One that must give them up
// calls ioperm(0, 65536, 0) on each thread itself.
//
// Thread safety: any thread may open and use instances; requests on one instance may come from
// several threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/hw/access_problems.h"
#include "winapi/device_io.h"

namespace hw {

// How an open instance reaches the ports.
enum class UserPortAccess { PortInstructions, PortFile };

struct IopermOptions {
  bool portInstructions = true;        // try ioperm first
  std::string portFile = "/dev/port";  // the 8-bit way, tried when ioperm is off or refused
};

class IopermPortDriver final : public winapi::DeviceDriver {
 public:
  explicit IopermPortDriver(IopermOptions options = {});

  // Opens an instance over the first way that works, or returns null (see above).
  std::unique_ptr<winapi::DeviceFile> Open(winapi::DWORD creationDisposition,
                                           winapi::DWORD flags) override;

  const IopermOptions& Options() const { return options_; }

 private:
  IopermOptions options_;
};

// The way an open would take now, on the calling thread (which ioperm, when it works, gives the
// ports). Without one it returns nothing and, when attempts is not null, lists what failed.
std::optional<UserPortAccess> FindUserPortAccess(const IopermOptions& options,
                                                 std::vector<AccessAttempt>* attempts);

}  // namespace hw
