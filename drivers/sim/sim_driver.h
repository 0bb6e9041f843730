// The port driver of the simulated PC.
//
// Installed under a device name, it answers the component's driver protocol (see
// kelvara/driver_protocol.h) over one SimulatedPc: port reads and writes of 8, 16 and 32 bits go
// to the PC's port bus. Every request's input and output lengths must be exactly those of its
// code; a request with other lengths, or with a code the driver does not answer, fails and
// touches nothing. Each CreateFileA opens an instance of its own; all instances share the PC.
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
