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
  if (!pc_) return "speaker audio is rendered only on the simulated PC";
  std::string problems;
  std::string error;
  if (!wavPath.empty()) {
    if (pc_->Speaker().StartRecording(wavPath, error)) {
      wavPath_ = wavPath;
    } else {
      problems = error;
    }
  }
  if (live && !pc_->Speaker().StartPlayback(error)) {
    if (!problems.empty()) problems += "; ";
    problems += error + (wavPath_.empty() ? "" : "; the WAV file is still written");
  }
  return problems;
}

std::string Machine::StopAudio() {
  if (!pc_) return {};
  pc_->Speaker().StopPlayback();
  if (wavPath_.empty()) return {};
  std::string error;
  auto samples = pc_->Speaker().SamplesRendered();
  auto rate = pc_->Speaker().SampleRate();
  if (!pc_->Speaker().StopRecording(error)) return "kelvara: " + error;
  std::string where = "speaker recorded to " + wavPath_ + " (" +
                      std::to_string(rate == 0 ? 0 : samples * 1000 / rate) + " ms at " +
                      std::to_string(rate) + " Hz)";
  wavPath_.clear();
  return where;
}

}  // namespace tool
