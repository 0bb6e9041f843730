// SPDX-License-Identifier: MIT
#include "drivers/sim/simulated_pc.h"

#include <stdexcept>

namespace sim {
namespace {

// Assembles a PC from device models on one clock, wires their signals as a board would and
// registers them with the port bus and the interrupt controller. The Builder collects a clock, a
// time source and extra devices. Build creates the standard devices, connects them, and passes
// them to Add, followed by the extras. Because the standard devices go first, an extra that reuses
// one of their names makes Build throw.
constexpr unsigned kTimerIrq = 0;
constexpr const char* kSpeakerName = "SPEAKER";
constexpr std::uint16_t kLastUartRegister = Uart16550::kRegisterCount - 1;

}  // namespace

SimulatedPc::Builder& SimulatedPc::Builder::WithClock(std::shared_ptr<DeviceClock> clock) {
  // Once a clock is held, including the default made by Clock(), a different one is refused,
  // because devices may already have been built on it. Passing the same clock again is accepted.
  if (clock_ && clock != clock_) {
    throw std::logic_error("SimulatedPc::Builder: the clock is fixed already");
  }
  clock_ = std::move(clock);
  return *this;
}

SimulatedPc::Builder& SimulatedPc::Builder::WithLocalTime(CmosRtc::LocalTimeSource localTime) {
  localTime_ = std::move(localTime);
  return *this;
}

// Stores the default on first use, so Build runs on the same clock that a caller got here for its
// own devices.
std::shared_ptr<DeviceClock> SimulatedPc::Builder::Clock() {
  if (!clock_) clock_ = std::make_shared<RealTimeClock>();
  return clock_;
}

SimulatedPc::Builder& SimulatedPc::Builder::AddDevice(std::string name,
                                                      std::shared_ptr<PortDevice> device,
                                                      std::vector<PortRange> ports,
                                                      std::vector<InterruptLine> lines) {
  added_.push_back({std::move(name), std::move(device), std::move(ports), std::move(lines)});
  return *this;
}

std::shared_ptr<SimulatedPc> SimulatedPc::Builder::Build() {
  const CmosRtc::LocalTimeSource localTime =
      localTime_ ? localTime_ : CmosRtc::LocalTimeSource(&CmosRtc::HostLocalTime);
  std::shared_ptr<SimulatedPc> pc(new SimulatedPc(Clock()));
  const std::shared_ptr<DeviceClock>& clock = pc->clock_;

  // The timer has to exist before the speaker and port 0x61, which are constructed from it or its
  // output, and the controller before the first Add, which connects lines to it.
  pc->pic_ = std::make_shared<Pic8259>(clock);
  pc->pit_ = std::make_shared<Pit8254>(clock);
  pc->speaker_ = std::make_shared<sim::Speaker>(clock, pc->pit_);
  pc->controlPort_ =
      std::make_shared<SystemControlPort>(clock, pc->pit_->OutSignal(Pit8254::kSpeakerChannel));
  pc->diagnostic_ = std::make_shared<DiagnosticLatch>();
  pc->rtc_ = std::make_shared<CmosRtc>(clock, localTime);
  pc->pci_ = std::make_shared<PciHostBridge>();
  pc->com2_ = std::make_shared<Uart16550>(clock, Uart16550::kCom2Base);
  pc->com1_ = std::make_shared<Uart16550>(clock, Uart16550::kCom1Base);
  pc->lpt1_ = std::make_shared<ParallelPort>(clock, ParallelPort::kLpt1Base);
  pc->activity_ = std::make_shared<DriverActivity>(clock);

  // The board: timer 2's gate from port 0x61 bit 0, the speaker from bit 1 and OUT2, and the
  // system timer's OUT0 on IRQ 0, edge by edge.
  auto gate2 =
      std::make_shared<SignalHandlers>([timer = pc->pit_](const Signal& signal, DeviceTime at) {
        timer->SetGate(Pit8254::kSpeakerChannel, signal.LevelAt(at));
      });
  pc->controlPort_->Gate2()->Subscribe(gate2);
  // Subscribe holds observers weakly, so without this reference the handler would die when Build
  // returns and gate changes would no longer reach the timer.
  pc->wiring_.push_back(std::move(gate2));
  pc->speaker_->Connect(pc->pit_->OutSignal(Pit8254::kSpeakerChannel),
                        pc->controlPort_->SpeakerData());
  pc->speakerLine_ = AndGate::Join(kSpeakerName, pc->pit_->OutSignal(Pit8254::kSpeakerChannel),
                                   pc->controlPort_->SpeakerData());
  // A computed signal does not announce its edges, so the follower turns OUT0 into a Wire; the
  // "pit" record connects that output, not OUT0 itself, to IRQ 0.
  pc->timer0Irq_ =
      EdgeFollower::Follow(clock, pc->pit_->OutSignal(Pit8254::kSystemTimerChannel), "IRQ0");

  pc->Add({"pic",
           pc->pic_,
           {{Pic8259::kMasterCommand, Pic8259::kMasterData},
            {Pic8259::kSlaveCommand, Pic8259::kSlaveData}},
           {}});
  pc->Add({"pit",
           pc->pit_,
           {{Pit8254::kCounter0Port, Pit8254::kControlPort}},
           {{kTimerIrq, pc->timer0Irq_->Output()}}});
  pc->Add({"port61", pc->controlPort_, {{SystemControlPort::kPort, SystemControlPort::kPort}}, {}});
  pc->Add({"rtc",
           pc->rtc_,
           {{CmosRtc::kIndexPort, CmosRtc::kDataPort}},
           {{CmosRtc::kIrq, pc->rtc_->IrqLine()}}});
  pc->Add({"post", pc->diagnostic_, {{DiagnosticLatch::kPort, DiagnosticLatch::kPort}}, {}});
  pc->Add({"pci", pc->pci_, {{PciHostBridge::kConfigAddress, PciHostBridge::kLastPort}}, {}});
  pc->Add({"com2",
           pc->com2_,
           {{Uart16550::kCom2Base, Uart16550::kCom2Base + kLastUartRegister}},
           {{Uart16550::kCom2Irq, pc->com2_->IrqLine()}}});
  pc->Add({"com1",
           pc->com1_,
           {{Uart16550::kCom1Base, Uart16550::kCom1Base + kLastUartRegister}},
           {{Uart16550::kCom1Irq, pc->com1_->IrqLine()}}});
  pc->Add({"lpt1",
           pc->lpt1_,
           {{ParallelPort::kLpt1Base, ParallelPort::kLpt1Base + ParallelPort::kDecodedPorts - 1}},
           {{ParallelPort::kLpt1Irq, pc->lpt1_->IrqLine()}}});
  for (DeviceRecord& record : added_) pc->Add(std::move(record));
  // These records have been moved from; clearing them keeps another Build from adding the emptied
  // ones.
  added_.clear();
  return pc;
}

SimulatedPc::SimulatedPc(std::shared_ptr<DeviceClock> clock) : clock_(std::move(clock)) {}

SimulatedPc::~SimulatedPc() = default;

void SimulatedPc::Add(DeviceRecord record) {
  if (record.name.empty()) throw std::invalid_argument("SimulatedPc: a device needs a name");
  // Device returns null for an unknown name, and null devices are refused below, so a non-null
  // result means a duplicate.
  if (Device(record.name)) {
    throw std::invalid_argument("SimulatedPc: a device named " + record.name + " is there already");
  }
  if (!record.device)
    throw std::invalid_argument("SimulatedPc: device " + record.name + " is null");
  // Lines come before ports, so a refused line throws before the device is attached to the bus or
  // listed in devices_.
  for (const InterruptLine& line : record.lines) {
    if (!pic_->Connect(line.line, line.source)) {
      throw std::invalid_argument("SimulatedPc: device " + record.name + " cannot drive IRQ " +
                                  std::to_string(line.line) +
                                  " (the cascade, out of range, or taken already)");
    }
  }
  for (const PortRange& range : record.ports) bus_.Attach(range.first, range.last, record.device);
  devices_.push_back(std::move(record));
}

std::shared_ptr<PortDevice> SimulatedPc::Device(const std::string& name) const {
  for (const DeviceRecord& record : devices_) {
    if (record.name == name) return record.device;
  }
  return nullptr;
}

std::vector<DevicePin> SimulatedPc::Pins(const DeviceRecord& record) const {
  std::vector<DevicePin> pins = record.device->Pins();
  // A device that reports no pins of its own is shown by its interrupt sources instead, one pin
  // per line.
  if (pins.empty()) {
    for (const InterruptLine& line : record.lines) {
      pins.push_back({line.source->Name(), line.source});
    }
  }
  // The speaker line joins OUT2 with port 0x61's speaker data on the board, so it is added here,
  // under the control port, and marked with board naming.
  if (record.device == controlPort_) {
    pins.push_back({speakerLine_->Name(), speakerLine_, DevicePin::Naming::Board});
  }
  return pins;
}

}  // namespace sim
