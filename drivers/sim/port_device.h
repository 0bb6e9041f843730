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
//
// Pins. A device also publishes the lines a logic analyser would clip onto (Pins()), so that a
// recorder or a probe follows a device it knows nothing about. What a device publishes:
//   - every output and every line of its connector worth seeing, its interrupt output among
//     them, in the order a viewer should list them (by convention the interrupt output last);
//   - each pin one line, one bit wide: a bus is published line by line, least significant
//     first ("D0" .. "D7"), never as one wide value;
//   - the pin's name as its chip or connector names it ("TX", "nACK", "OUT2"), upper case, a
//     leading "n" for a line that is active low, no spaces. A recorder qualifies it with the
//     device's name on the machine ("com1_TX"), so that the names stay unique where a viewer
//     flattens the scopes; a pin whose name is unique on any PC board by itself (the board's
//     own chips: "OUT0", "MASK3", "GATE2") says so, and is shown as it is;
//   - the signal itself (signal.h), which says whether it is set or computed; it keeps the
//     device alive. The pins are the same each time they are asked for, unless the device's
//     own wiring changes (an interrupt controller lists the inputs connected so far).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/sim/signal.h"

namespace sim {

enum class Width : std::uint8_t { Byte = 1, Word = 2, DWord = 4 };

// One line a device publishes (see Pins above).
struct DevicePin {
  // How the name reads where the pins of several devices meet.
  enum class Naming : std::uint8_t {
    Device,  // qualified with the device's name: "com1_TX"
    Board,   // unique on the board as it stands: "OUT0"
  };

  std::string name;
  std::shared_ptr<Signal> signal;
  Naming naming = Naming::Device;
};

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

  // The device's pins, as described above; none by default. Any thread may ask, holding no lock
  // its pins' observers take: a device may take its own lock to list them, the lock under which
  // it tells those observers of a change.
  virtual std::vector<DevicePin> Pins() { return {}; }
};

}  // namespace sim
