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
      pit_(std::make_shared<Pit8254>(clock_)),
      speaker_(std::make_shared<sim::Speaker>(clock_, pit_)),
      controlPort_(std::make_shared<SystemControlPort>(clock_, pit_, speaker_)),
      diagnostic_(std::make_shared<DiagnosticLatch>()) {
  pit_->SetObserver(speaker_);
  bus_.Attach(Pit8254::kCounter0Port, Pit8254::kControlPort, pit_);
  bus_.Attach(SystemControlPort::kPort, SystemControlPort::kPort, controlPort_);
  bus_.Attach(DiagnosticLatch::kPort, DiagnosticLatch::kPort, diagnostic_);
}

SimulatedPc::~SimulatedPc() = default;

}  // namespace sim
