#include "drivers/sim/system_control_port.h"

namespace sim {

SystemControlPort::SystemControlPort(std::shared_ptr<const DeviceClock> clock)
    : clock_(std::move(clock)) {}

std::uint8_t SystemControlPort::ReadByte(std::uint16_t) {
  auto value = static_cast<std::uint8_t>(control_.load(std::memory_order_acquire) & kWritableBits);
  if ((clock_->Now() / kRefreshHalfPeriod) % 2 == 1) value |= kRefreshToggle;
  return value;
}

void SystemControlPort::WriteByte(std::uint16_t, std::uint8_t value) {
  control_.store(static_cast<std::uint8_t>(value & kWritableBits), std::memory_order_release);
}

}  // namespace sim
