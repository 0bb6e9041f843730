// SPDX-License-Identifier: MIT
// The simulated PC's I/O port bus: 65,536 byte-wide ports.
//
// Devices attach to port ranges. A port that no device claims reads as all ones, as a PC's open
// bus does, and ignores writes. A 16- or 32-bit access goes, whole, to a device that handles
// wide accesses and claims its first port; otherwise it is split into byte accesses to
// consecutive ports, low byte first, each routed on its own (ports wrap at 0xFFFF).
//
// Attach devices while the bus is being built, before any access: the routing table is not
// guarded. Accesses may then come from any thread; the bus itself holds no lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/sim/port_device.h"

namespace sim {

class PortBus {
 public:
  PortBus();

  // Routes ports first..last (inclusive) to device. A later attach over the same ports wins.
  // The bus keeps the device alive.
  void Attach(std::uint16_t first, std::uint16_t last, std::shared_ptr<PortDevice> device);

  std::uint32_t Read(std::uint16_t port, Width width);
  void Write(std::uint16_t port, Width width, std::uint32_t value);

  std::uint8_t ReadByte(std::uint16_t port);
  void WriteByte(std::uint16_t port, std::uint8_t value);

  // The device claiming port, or null.
  PortDevice* DeviceAt(std::uint16_t port) const { return routes_[port]; }

 private:
  std::array<PortDevice*, 65536> routes_{};
  std::vector<std::shared_ptr<PortDevice>> devices_;
};

}  // namespace sim
