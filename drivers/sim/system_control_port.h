// The PC/AT system control port B at 0x61.
//
//   bit 0  timer 2 gate (read/write): drives the gate input of the timer's channel 2
//   bit 1  speaker data enable (read/write): the speaker follows timer 2's output while set
//   bit 2  parity check disable (read/write, no effect here)
//   bit 3  channel check disable (read/write, no effect here)
//   bit 4  refresh request toggle (read only): flips every 15.085 us of device time, the period
//          of timer 1 in the BIOS's refresh setting (divisor 18)
//   bit 5  timer 2 output (read only): OUT of the timer's channel 2 at the time of the read, 0
//          when no timer is connected
//   bit 6  channel check status (read only, always 0 here)
//   bit 7  parity check status (read only, always 0 here)
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/pit8254.h"
#include "drivers/sim/port_device.h"
#include "drivers/sim/speaker.h"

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
  static constexpr int kTimer2Channel = 2;

  // The timer and the speaker the port drives; either may be null (bit 5 then reads 0, and
  // bits 0 and 1 only hold their value).
  explicit SystemControlPort(std::shared_ptr<const DeviceClock> clock,
                             std::shared_ptr<Pit8254> timer = nullptr,
                             std::shared_ptr<Speaker> speaker = nullptr);

  std::uint8_t ReadByte(std::uint16_t port) override;
  void WriteByte(std::uint16_t port, std::uint8_t value) override;

  // The writable bits as last written.
  std::uint8_t Control() const { return control_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<const DeviceClock> clock_;
  std::shared_ptr<Pit8254> timer_;
  std::shared_ptr<Speaker> speaker_;
  std::mutex writing_;  // one write at a time, so the gate and speaker follow the last value
  std::atomic<std::uint8_t> control_{0};
};

}  // namespace sim
