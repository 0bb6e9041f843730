// SPDX-License-Identifier: MIT
#include "drivers/sim/system_control_port.h"

namespace sim {

// Emulates a control register whose low bits are stored and drive two lines, while its read-only
// bits are worked out from the clock and an input line at each read. Writers hold writing_ while
// register and lines change together, then notify after releasing it; readers take no lock.
SystemControlPort::SystemControlPort(std::shared_ptr<DeviceClock> clock,
                                     std::shared_ptr<Signal> timer2Out)
    : clock_(std::move(clock)), timer2Out_(std::move(timer2Out)) {}

std::uint8_t SystemControlPort::ReadByte(std::uint16_t) {
  const DeviceTime now = clock_->Now();
  auto value = static_cast<std::uint8_t>(control_.load(std::memory_order_acquire) & kWritableBits);
  // At 20,000 ns the quotient is 1 and the bit is set; at 40,000 ns it is 2 and the bit is clear.
  if ((now / kRefreshHalfPeriod) % 2 == 1) value |= kRefreshToggle;
  if (timer2Out_ && timer2Out_->LevelAt(now)) value |= kTimer2Out;
  return value;
}

std::vector<DevicePin> SystemControlPort::Pins() {
  return {{gate2_.Name(), Gate2(), DevicePin::Naming::Board},
          {speakerData_.Name(), SpeakerData(), DevicePin::Naming::Board}};
}

void SystemControlPort::WriteByte(std::uint16_t, std::uint8_t value) {
  {
    std::lock_guard lock(writing_);
    const DeviceTime now = clock_->Now();
    control_.store(static_cast<std::uint8_t>(value & kWritableBits), std::memory_order_release);
    gate2_.Set(now, (value & kTimer2Gate) != 0);
    speakerData_.Set(now, (value & kSpeakerData) != 0);
  }
  gate2_.NotifyUnlocked();
  speakerData_.NotifyUnlocked();
}

}  // namespace sim
