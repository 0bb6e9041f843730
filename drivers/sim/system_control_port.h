// SPDX-License-Identifier: MIT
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
//
// Pins: bits 0 and 1 drive two output lines, "GATE2" (wired to the timer's channel 2 gate) and
// "SPEAKER_DATA" (wired to the speaker), set at the moment of each write; bit 5 reads an input
// line, timer 2's OUT. The port knows nothing of what its lines are wired to.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/port_device.h"
#include "drivers/sim/signal.h"

namespace sim {

class SystemControlPort final : public PortDevice,
                                public std::enable_shared_from_this<SystemControlPort> {
 public:
  static constexpr std::uint16_t kPort = 0x61;
  static constexpr std::uint8_t kTimer2Gate = 0x01;
  static constexpr std::uint8_t kSpeakerData = 0x02;
  static constexpr std::uint8_t kWritableBits = 0x0F;
  static constexpr std::uint8_t kRefreshToggle = 0x10;
  static constexpr std::uint8_t kTimer2Out = 0x20;
  static constexpr DeviceTime kRefreshHalfPeriod{15085};

  // timer2Out is the line bit 5 reads; without one bit 5 reads 0.
  explicit SystemControlPort(std::shared_ptr<DeviceClock> clock,
                             std::shared_ptr<Signal> timer2Out = nullptr);

  std::uint8_t ReadByte(std::uint16_t port) override;
  void WriteByte(std::uint16_t port, std::uint8_t value) override;

  // The writable bits as last written.
  std::uint8_t Control() const { return control_.load(std::memory_order_acquire); }

  // Bit 0 and bit 1 as lines; they keep the port alive. Both are low at power on.
  std::shared_ptr<Signal> Gate2() { return {shared_from_this(), &gate2_}; }
  std::shared_ptr<Signal> SpeakerData() { return {shared_from_this(), &speakerData_}; }
  // GATE2 and SPEAKER_DATA, named as on the board.
  std::vector<DevicePin> Pins() override;

 private:
  std::shared_ptr<DeviceClock> clock_;
  std::shared_ptr<Signal> timer2Out_;
  std::mutex writing_;  // one write at a time, so the lines follow the last value in order
  std::atomic<std::uint8_t> control_{0};
  Wire gate2_{"GATE2"};
  Wire speakerData_{"SPEAKER_DATA"};
};

}  // namespace sim
