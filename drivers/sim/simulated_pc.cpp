#include "drivers/sim/simulated_pc.h"

namespace sim {

SimulatedPc::Builder& SimulatedPc::Builder::WithClock(std::shared_ptr<DeviceClock> clock) {
  clock_ = std::move(clock);
  return *this;
}

std::shared_ptr<SimulatedPc> SimulatedPc::Builder::Build() {
  auto clock = clock_ ? clock_ : std::make_shared<RealTimeClock>();
  return std::shared_ptr<SimulatedPc>(new SimulatedPc(std::move(clock)));
}

SimulatedPc::SimulatedPc(std::shared_ptr<DeviceClock> clock)
    : clock_(std::move(clock)),
      controlPort_(std::make_shared<SystemControlPort>(clock_)),
      diagnostic_(std::make_shared<DiagnosticLatch>()) {
  bus_.Attach(SystemControlPort::kPort, SystemControlPort::kPort, controlPort_);
  bus_.Attach(DiagnosticLatch::kPort, DiagnosticLatch::kPort, diagnostic_);
}

SimulatedPc::~SimulatedPc() = default;

}  // namespace sim
