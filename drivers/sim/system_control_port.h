// The PC/AT system control port B at 0x61.
//
//   bit 0  timer 2 gate (read/write)
//   bit 1  speaker data enable (read/write)
//   bit 2  parity check disable (read/write, no effect here)
//   bit 3  channel check disable (read/write, no effect here)
//   bit 4  refresh request toggle (read only): flips every 15.085 us of device time, the period
//          of timer 1 in the BIOS's refresh setting (divisor 18)
//   bit 5  timer 2 output (read only)
//   bit 6  channel check status (read only, always 0 here)
//   bit 7  parity check status (read only, always 0 here)
#pragma once

#include <atomic>
#include <memory>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/port_device.h"

namespace sim {

class SystemControlPort final : public PortDevice {
 public:
  static constexpr std::uint16_t kPort = 0x61;
  static constexpr std::uint8_t kTimer2Gate = 0x01;
  static constexpr std::uint8_t kSpeakerData = 0x02;
  static constexpr std::uint8_t kWritableBits = 0x0F;
  static constexpr std::uint8_t kRefreshToggle = 0x10;
  static constexpr std::uint8_t kTimer2Out = 0x20;
  static constexpr DeviceTime kRefreshHalfPeriod{15085};

  explicit SystemControlPort(std::shared_ptr<const DeviceClock> clock);

  std::uint8_t ReadByte(std::uint16_t port) override;
  void WriteByte(std::uint16_t port, std::uint8_t value) override;

  // The writable bits as last written.
  std::uint8_t Control() const { return control_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<const DeviceClock> clock_;
  std::atomic<std::uint8_t> control_{0};
};

}  // namespace sim
