// SPDX-License-Identifier: MIT
#include "drivers/sim/parallel_port.h"

#include <string>
#include <utility>

namespace sim {
namespace {

// Models a parallel port as a data, a status and a control register in front of a pluggable
// device. A register write updates the latches, and HostChanged passes changed lines to the
// device; ReadDevice then takes the device's answer, refreshes the wires and turns nACK edges into
// the interrupt. Attach, Refresh and a timer wake end in the same ReadDevice step. All of this
// runs under mutex_, and the entry points that can move the interrupt line call NotifyUnlocked
// after releasing it.
constexpr std::uint8_t kOpenBus = 0xFF;
constexpr std::uint8_t kControlWritable = 0x3F;
constexpr std::uint8_t kUndrivenData = 0xFF;  // the data lines' pull-ups

}  // namespace

// The connector as a device sees it during one call, with the port's lock held.
class ParallelPort::Connector final : public ParallelConnector {
 public:
  explicit Connector(ParallelPort& port) : port_(port) {}
  DeviceTime Now() const override { return port_.clock_->Now(); }
  void WakeAt(DeviceTime at) override {
    // The callback outlives this connector, so it captures the port and not the connector. The
    // weak pointer means a pending wake neither keeps the port alive nor reaches one already
    // destroyed.
    std::weak_ptr<ParallelPort> weak = port_.weak_from_this();
    port_.wake_.Arm(at, [weak](DeviceTimer::Ticket ticket) {
      if (auto port = weak.lock()) port->OnWake(ticket);
    });
  }
  void CancelWake() override { port_.wake_.Disarm(); }

 private:
  ParallelPort& port_;
};

ParallelPort::ParallelPort(std::shared_ptr<DeviceClock> clock, std::uint16_t base)
    : clock_(std::move(clock)), base_(base), wake_(*clock_) {
  hostLines_ = DrivenLines();
  for (std::size_t bit = 0; bit < dataPins_.size(); ++bit) {
    dataPins_[bit] = std::make_unique<Wire>("D" + std::to_string(bit));
  }
  std::lock_guard lock(mutex_);
  UpdatePins();
}

ParallelPort::~ParallelPort() {
  std::lock_guard lock(mutex_);
  wake_.Disarm();
  if (device_) device_->Unplugged();
}

// --- Port accesses. ---

std::uint8_t ParallelPort::ReadByte(std::uint16_t port) {
  // The 16-bit subtraction wraps for a port below base_: with base 0x378, port 0x377 gives 0xFFFF,
  // which matches no register and reads as open bus.
  const auto offset = static_cast<std::uint16_t>(port - base_);
  std::lock_guard lock(mutex_);
  switch (offset) {
    case kData:
      // With the drivers on, a read returns the latch whatever the device outputs; with them off,
      // it returns the device's byte, or the pull-ups if it drives none.
      if ((control_ & kControlDirection) == 0) return data_;
      return deviceLines_.data.value_or(kUndrivenData);
    case kStatus:
      return Status();
    case kControl:
      return static_cast<std::uint8_t>(control_ | kControlUnused);
    default:
      return kOpenBus;
  }
}

void ParallelPort::WriteByte(std::uint16_t port, std::uint8_t value) {
  const auto offset = static_cast<std::uint16_t>(port - base_);
  {
    std::lock_guard lock(mutex_);
    if (offset == kData) {
      data_ = value;
    } else if (offset == kControl) {
      // Stored before HostChanged, because ReadDevice tests the interrupt enable bit in control_:
      // one write can both enable the interrupt and cause the edge that raises it.
      control_ = value & kControlWritable;
      if ((control_ & kControlIrqEnable) == 0) irq_.Set(clock_->Now(), false);
    } else {
      return;  // the status register and the undecoded ports take no writes
    }
    HostChanged();
  }
  // Kept outside the scope above, so that mutex_ is free while the notification runs.
  irq_.NotifyUnlocked();
}

// --- The connector. ---

void ParallelPort::Attach(std::shared_ptr<ParallelDevice> device) {
  {
    std::lock_guard lock(mutex_);
    // The old device's wake is cancelled before the new one is plugged in; doing it afterwards
    // would cancel a wake that Plugged had just armed.
    wake_.Disarm();
    if (device_) device_->Unplugged();
    device_ = std::move(device);
    if (device_) {
      Connector connector(*this);
      device_->Plugged(hostLines_, connector);
    }
    // Also needed when device_ is null, to put the device lines back to their defaults.
    ReadDevice();
  }
  irq_.NotifyUnlocked();
}

std::shared_ptr<ParallelDevice> ParallelPort::Attached() const {
  return Locked(device_);
}

void ParallelPort::Refresh() {
  {
    std::lock_guard lock(mutex_);
    ReadDevice();
  }
  irq_.NotifyUnlocked();
}

std::vector<DevicePin> ParallelPort::Pins() {
  const std::shared_ptr<ParallelPort> self = shared_from_this();
  std::vector<DevicePin> pins;
  for (const auto& pin : dataPins_) pins.push_back({pin->Name(), {self, pin.get()}});
  for (Wire* pin : {&nStrobe_, &nAutoFeed_, &nInit_, &nSelectIn_, &busy_, &nAck_, &paperOut_,
                    &select_, &nError_}) {
    pins.push_back({pin->Name(), {self, pin}});
  }
  // The device's own pins, asked for without the port's lock (they are the device's wires).
  if (const std::shared_ptr<ParallelDevice> device = Attached()) {
    for (DevicePin& pin : device->Pins()) pins.push_back(std::move(pin));
  }
  pins.push_back({irq_.Name(), {self, &irq_}});
  return pins;
}

// --- With mutex_ held. ---

HostLines ParallelPort::DrivenLines() const {
  HostLines lines;
  lines.data = data_;
  lines.dataDriven = (control_ & kControlDirection) == 0;
  lines.nStrobe = (control_ & kControlStrobe) == 0;
  lines.nAutoFeed = (control_ & kControlAutoFeed) == 0;
  lines.nInit = (control_ & kControlInit) != 0;
  lines.nSelectIn = (control_ & kControlSelectIn) == 0;
  return lines;
}

std::uint8_t ParallelPort::Status() const {
  std::uint8_t status = kStatusReserved;
  // BUSY is inverted on its way into the register: a high line leaves this bit clear.
  if (!deviceLines_.busy) status |= kStatusNotBusy;
  if (deviceLines_.nAck) status |= kStatusAck;
  if (deviceLines_.paperOut) status |= kStatusPaperOut;
  if (deviceLines_.select) status |= kStatusSelect;
  if (deviceLines_.nError) status |= kStatusError;
  return status;
}

void ParallelPort::HostChanged() {
  const HostLines lines = DrivenLines();
  if (lines == hostLines_) return;  // a write that changes no line is nothing to the device
  hostLines_ = lines;
  // The wires show the host's new levels before the device reacts; ReadDevice updates them again
  // with its answer.
  UpdatePins();
  if (device_) {
    Connector connector(*this);
    device_->HostLinesChanged(hostLines_, connector);
  }
  ReadDevice();
}

void ParallelPort::UpdatePins() {
  const DeviceTime now = clock_->Now();
  const std::uint8_t data =
      hostLines_.dataDriven ? hostLines_.data : deviceLines_.data.value_or(kUndrivenData);
  for (std::size_t bit = 0; bit < dataPins_.size(); ++bit) {
    dataPins_[bit]->Set(now, ((data >> bit) & 1U) != 0);
  }
  nStrobe_.Set(now, hostLines_.nStrobe);
  nAutoFeed_.Set(now, hostLines_.nAutoFeed);
  nInit_.Set(now, hostLines_.nInit);
  nSelectIn_.Set(now, hostLines_.nSelectIn);
  busy_.Set(now, deviceLines_.busy);
  nAck_.Set(now, deviceLines_.nAck);
  paperOut_.Set(now, deviceLines_.paperOut);
  select_.Set(now, deviceLines_.select);
  nError_.Set(now, deviceLines_.nError);
}

void ParallelPort::ReadDevice() {
  const DeviceLines lines = device_ ? device_->Outputs() : DeviceLines{};
  // Both edges compare against the previous lines, so they must be taken before deviceLines_ is
  // overwritten. With the loopback plug, going from control 0x00 to 0x14 raises nINIT and so nACK
  // with the interrupt enabled: interrupts_ grows by one and the line goes high. Enabling the
  // interrupt while nACK is already high makes no edge and raises nothing.
  const bool ackRose = !deviceLines_.nAck && lines.nAck;
  const bool ackFell = deviceLines_.nAck && !lines.nAck;
  deviceLines_ = lines;
  UpdatePins();
  if (ackRose && (control_ & kControlIrqEnable) != 0) {
    ++interrupts_;
    irq_.Set(clock_->Now(), true);
  } else if (ackFell) {
    irq_.Set(clock_->Now(), false);
  }
}

void ParallelPort::OnWake(DeviceTimer::Ticket ticket) {
  {
    std::lock_guard lock(mutex_);
    // A ticket that Claim turns down, or an empty connector, ends the wake before any line is
    // touched, so there is nothing to notify.
    if (!wake_.Claim(ticket) || !device_) return;
    Connector connector(*this);
    device_->Wake(connector);
    ReadDevice();
  }
  irq_.NotifyUnlocked();
}

}  // namespace sim
