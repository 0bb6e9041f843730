// SPDX-License-Identifier: MIT
// The POST diagnostic port at 0x80: a latch that holds the last byte written to it, as the
// diagnostic cards that display it do. Reads return the latched byte.
#pragma once

#include <atomic>

#include "drivers/sim/port_device.h"

namespace sim {

class DiagnosticLatch final : public PortDevice {
 public:
  static constexpr std::uint16_t kPort = 0x80;

  std::uint8_t ReadByte(std::uint16_t) override { return value_.load(std::memory_order_acquire); }
  void WriteByte(std::uint16_t, std::uint8_t value) override {
    value_.store(value, std::memory_order_release);
  }

 private:
  std::atomic<std::uint8_t> value_{0};
};

}  // namespace sim
