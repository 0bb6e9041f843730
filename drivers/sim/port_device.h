// SPDX-License-Identifier: MIT
// A device on the simulated PC's port bus.
//
// A device claims one or more port ranges on a PortBus. The bus passes it every access to a
// port in its ranges, with the access width, so a device decides itself what a 16- or 32-bit
// access to its 8-bit registers does (most PC devices answer the low port only; see PortBus for
// the default split into byte accesses).
//
// Accesses can come from several threads at once (several components, the device clock's
// thread); a device with state guards it itself. Accesses to different devices never contend.
#pragma once

#include <cstdint>

namespace sim {

enum class Width : std::uint8_t { Byte = 1, Word = 2, DWord = 4 };

class PortDevice {
 public:
  PortDevice() = default;
  PortDevice(const PortDevice&) = delete;
  PortDevice& operator=(const PortDevice&) = delete;
  virtual ~PortDevice() = default;

  // Reads a byte from port. Reading may have side effects (clearing a status flag).
  virtual std::uint8_t ReadByte(std::uint16_t port) = 0;
  virtual void WriteByte(std::uint16_t port, std::uint8_t value) = 0;

  // Wider accesses. By default they are split into byte accesses to consecutive ports, low
  // byte first, as an 8-bit device on a PC's bus sees them; each byte goes to whatever device
  // claims its port (see PortBus). A device with wide registers overrides these.
  virtual bool HandlesWide() const { return false; }
  virtual std::uint32_t Read(std::uint16_t port, Width width) {
    (void)port, (void)width;
    return 0;
  }
  virtual void Write(std::uint16_t port, Width width, std::uint32_t value) {
    (void)port, (void)width, (void)value;
  }
};

}  // namespace sim
