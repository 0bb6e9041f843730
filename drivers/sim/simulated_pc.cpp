#include "drivers/sim/simulated_pc.h"

namespace sim {

SimulatedPc::Builder& SimulatedPc::Builder::WithClock(std::shared_ptr<DeviceClock> clock) {
  clock_ = std::move(clock);
  return *this;
}

SimulatedPc::Builder& SimulatedPc::Builder::WithLocalTime(CmosRtc::LocalTimeSource localTime) {
  localTime_ = std::move(localTime);
  return *this;
}

std::shared_ptr<SimulatedPc> SimulatedPc::Builder::Build() {
  auto clock = clock_ ? clock_ : std::make_shared<RealTimeClock>();
  const CmosRtc::LocalTimeSource localTime =
      localTime_ ? localTime_ : CmosRtc::LocalTimeSource(&CmosRtc::HostLocalTime);
  return std::shared_ptr<SimulatedPc>(new SimulatedPc(std::move(clock), localTime));
}

SimulatedPc::SimulatedPc(std::shared_ptr<DeviceClock> clock,
                         const CmosRtc::LocalTimeSource& localTime)
    : clock_(std::move(clock)),
      pit_(std::make_shared<Pit8254>(clock_)),
      speaker_(std::make_shared<sim::Speaker>(clock_, pit_)),
      controlPort_(std::make_shared<SystemControlPort>(clock_, pit_, speaker_)),
      diagnostic_(std::make_shared<DiagnosticLatch>()),
      pic_(std::make_shared<Pic8259>()),
      com1_(Uart16550::Create(*clock_, pic_, Uart16550::kCom1Base, Uart16550::kCom1Irq)),
      com2_(Uart16550::Create(*clock_, pic_, Uart16550::kCom2Base, Uart16550::kCom2Irq)),
      rtc_(CmosRtc::Create(*clock_, pic_, localTime)),
      pci_(std::make_shared<PciHostBridge>()),
      lpt1_(ParallelPort::Create(*clock_, pic_, ParallelPort::kLpt1Base, ParallelPort::kLpt1Irq)) {
  constexpr std::uint16_t kLastRegister = Uart16550::kRegisterCount - 1;
  pit_->SetObserver(speaker_);
  bus_.Attach(Pic8259::kMasterCommand, Pic8259::kMasterData, pic_);
  bus_.Attach(Pic8259::kSlaveCommand, Pic8259::kSlaveData, pic_);
  bus_.Attach(Pit8254::kCounter0Port, Pit8254::kControlPort, pit_);
  bus_.Attach(SystemControlPort::kPort, SystemControlPort::kPort, controlPort_);
  bus_.Attach(CmosRtc::kIndexPort, CmosRtc::kDataPort, rtc_);
  bus_.Attach(DiagnosticLatch::kPort, DiagnosticLatch::kPort, diagnostic_);
  bus_.Attach(PciHostBridge::kConfigAddress, PciHostBridge::kLastPort, pci_);
  bus_.Attach(Uart16550::kCom2Base, Uart16550::kCom2Base + kLastRegister, com2_);
  bus_.Attach(Uart16550::kCom1Base, Uart16550::kCom1Base + kLastRegister, com1_);
  bus_.Attach(ParallelPort::kLpt1Base, ParallelPort::kLpt1Base + ParallelPort::kDecodedPorts - 1,
              lpt1_);
}

SimulatedPc::~SimulatedPc() = default;

}  // namespace sim
