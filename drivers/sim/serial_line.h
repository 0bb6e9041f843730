// SPDX-License-Identifier: MIT
// A UART's serial pin (TX or RX) as a computed signal: the level on the wire, bit by bit.
//
// An asynchronous serial line idles at mark (high). A character is a start bit (low), the data
// bits least significant first, a parity bit when the line control enables one, and stop bits
// (high, as the idle line). Each bit lasts divisor / base rate seconds; bit k starts at the
// character's start plus k bit times, rounded to the nanosecond as the UART rounds its character
// time. The line answers for the character it carries now: before that character's start and
// after its last data or parity bit it reads mark. A new character is announced (BeforeChange,
// then Changed, at its start) by the UART that sends it, under the UART's lock; the line's own
// short lock guards the character, and no notice comes with it held.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "drivers/sim/signal.h"

namespace sim {

class SerialLine final : public Signal {
 public:
  explicit SerialLine(std::string name, std::uint32_t baseBitRate)
      : Signal(std::move(name), Kind::Computed), baseBitRate_(baseBitRate) {}

  // Puts a character on the line from device time at, framed by lcr (a 16550's line control:
  // bits 1-0 data bits less 5, bit 3 parity, bit 4 even, bit 5 stick), at base rate / divisor
  // bits per second (a divisor of 0 counts as 65536).
  void StartCharacter(DeviceTime at, std::uint8_t data, std::uint8_t lcr, std::uint16_t divisor);

  bool LevelAt(DeviceTime t) const override;
  std::optional<DeviceTime> NextEdgeAfter(DeviceTime t) const override;

 private:
  struct Frame {
    DeviceTime start{-1};
    std::uint32_t levels = 0;  // bit k: the level of frame bit k
    unsigned bits = 0;         // start, data and parity bits; then mark
    std::int64_t divisor = 1;
  };
  DeviceTime BitStart(const Frame& frame, unsigned k) const;
  // The frame bit at t, or frame.bits when t is past them; -1 before the start.
  int BitAt(const Frame& frame, DeviceTime t) const;

  const std::uint32_t baseBitRate_;
  mutable std::mutex mutex_;
  Frame frame_;
};

}  // namespace sim
