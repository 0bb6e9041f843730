#include "tools/machine.h"

#include <stdexcept>

#include "drivers/sim/sim_driver.h"
#include "kelvara/driver_protocol.h"
#include "winapi/device_io.h"

namespace tool {

Machine::Machine(const std::string& kind) {
  if (kind == "sim") {
    pc_ = sim::SimulatedPc::Builder().Build();
    winapi::InstallDriver(Kelvara::kDriverFileName, std::make_shared<sim::SimulatedPcDriver>(pc_));
  } else if (kind != "none") {
    throw std::invalid_argument("unknown machine '" + kind + "'");
  }
}

Machine::~Machine() { winapi::RemoveAllDrivers(); }

}  // namespace tool
