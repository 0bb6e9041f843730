// SPDX-License-Identifier: MIT
// The port driver of the simulated PC.
//
// Installed under a device name, it answers the component's driver protocol (see
// kelvara/driver_protocol.h) over one SimulatedPc: port reads and writes of 8, 16 and 32 bits go
// to the PC's port bus. Every request's input and output lengths must be exactly those of its
// code; a request with other lengths, or with a code the driver does not answer, fails and
// touches nothing. Each CreateFileA opens an instance of its own; all instances share the PC.
//
// Interrupts. Each instance can hook one line of the PC's interrupt controller:
//   rqSetIRQ {line, driver-side event}: hooks line 3 to 15 (0 and 1 are the system timer's and
//     the keyboard's, 2 is the cascade) and replies 1; the line starts masked. The reply is 0,
//     with nothing hooked, for any other line, for a value OpenVxDHandle did not make, or when
//     another instance has the line hooked (one hook per line, as an ISA line has one owner).
//     A hook request on a hooked instance first releases its hook: the reply always tells
//     whether the instance is hooked afterwards.
//   rqSetIRQ {0, 0}: releases the hook (if any) and replies 0.
//   rqSetIRQMask {1}: unmasks the hooked line, {0}: masks it; the reply is 1 when the line is
//     unmasked afterwards and 0 when it is masked, so 0 with no hook. Any other field 1 fails
//     the request.
//   rqSimulateIRQ: raises the hooked line as its device would (nothing without a hook). On a
//     masked line the request waits and is taken when the line is unmasked.
// While the line is hooked and unmasked, every interrupt taken on it signals the event, on the
// thread that caused the interrupt (a device timer's, or the one making the port access or
// request). The mask bit is the controller's own, so reading port 0x21 or 0xA1 shows a mask
// request's effect; a slave line (8 to 15) also needs the cascade, line 2, unmasked, as it is
// from power on. Releasing masks the line again and returns only once no signal for it is in
// progress. Closing the instance's handle releases its hook.
//
// Every request an instance answers, and every hooked event's signal, is reported to the PC's
// DriverActivity (driver_activity.h), for a recorder; at the cost of one relaxed load while
// nothing follows it.
//
//   auto pc = sim::SimulatedPc::Builder().Build();
//   winapi::InstallDriver("kelvara.vxd", std::make_shared<sim::SimulatedPcDriver>(pc));
#pragma once

#include <memory>

#include "drivers/sim/simulated_pc.h"
#include "winapi/device_io.h"

namespace sim {

class SimulatedPcDriver final : public winapi::DeviceDriver {
 public:
  explicit SimulatedPcDriver(std::shared_ptr<SimulatedPc> pc);

  std::unique_ptr<winapi::DeviceFile> Open(winapi::DWORD creationDisposition,
                                           winapi::DWORD flags) override;

  SimulatedPc& Pc() { return *pc_; }

 private:
  std::shared_ptr<SimulatedPc> pc_;
};

}  // namespace sim
