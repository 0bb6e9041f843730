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

std::string Machine::StartAudio(const std::string& wavPath, bool live) {
  if (!pc_) return "audio is rendered only on the simulated PC";
  (void)wavPath;
  (void)live;
  return "this build renders no speaker audio";
}

std::string Machine::StopAudio() { return {}; }

}  // namespace tool
