#include "drivers/sim/system_control_port.h"

namespace sim {

SystemControlPort::SystemControlPort(std::shared_ptr<const DeviceClock> clock,
                                     std::shared_ptr<Pit8254> timer,
                                     std::shared_ptr<Speaker> speaker)
    : clock_(std::move(clock)), timer_(std::move(timer)), speaker_(std::move(speaker)) {}

std::uint8_t SystemControlPort::ReadByte(std::uint16_t) {
  auto value = static_cast<std::uint8_t>(control_.load(std::memory_order_acquire) & kWritableBits);
  if ((clock_->Now() / kRefreshHalfPeriod) % 2 == 1) value |= kRefreshToggle;
  if (timer_ && timer_->Out(kTimer2Channel)) value |= kTimer2Out;
  return value;
}

void SystemControlPort::WriteByte(std::uint16_t, std::uint8_t value) {
  std::lock_guard lock(writing_);
  control_.store(static_cast<std::uint8_t>(value & kWritableBits), std::memory_order_release);
  if (timer_) timer_->SetGate(kTimer2Channel, (value & kTimer2Gate) != 0);
  if (speaker_) speaker_->SetDataEnable((value & kSpeakerData) != 0);
}

}  // namespace sim
