// SPDX-License-Identifier: MIT
#include "drivers/sim/port_bus.h"

namespace sim {
namespace {
constexpr std::uint8_t kOpenBus = 0xFF;
}

PortBus::PortBus() = default;

void PortBus::Attach(std::uint16_t first, std::uint16_t last, std::shared_ptr<PortDevice> device) {
  // The counter is 32 bits wide so that a range ending at 0xFFFF ends; a 16-bit one would wrap to
  // 0 and loop forever.
  for (std::uint32_t p = first; p <= last; ++p) routes_[p] = device.get();
  // Moved only after the loop, which still needs device.get(). The routes are raw pointers, so
  // this list keeps them valid, and a device stays in it even when later attaches take over its
  // ports.
  devices_.push_back(std::move(device));
}

std::uint8_t PortBus::ReadByte(std::uint16_t port) {
  PortDevice* d = routes_[port];
  return d == nullptr ? kOpenBus : d->ReadByte(port);
}

void PortBus::WriteByte(std::uint16_t port, std::uint8_t value) {
  if (PortDevice* d = routes_[port]) d->WriteByte(port, value);
}

std::uint32_t PortBus::Read(std::uint16_t port, Width width) {
  if (width == Width::Byte) return ReadByte(port);
  PortDevice* d = routes_[port];
  if (d != nullptr && d->HandlesWide()) return d->Read(port, width);
  std::uint32_t value = 0;
  // Width's enumerators equal their byte counts, so they bound the loop directly.
  for (unsigned i = 0; i < static_cast<unsigned>(width); ++i) {
    value |= static_cast<std::uint32_t>(ReadByte(static_cast<std::uint16_t>(port + i))) << (8 * i);
  }
  return value;
}

void PortBus::Write(std::uint16_t port, Width width, std::uint32_t value) {
  if (width == Width::Byte) return WriteByte(port, static_cast<std::uint8_t>(value));
  PortDevice* d = routes_[port];
  if (d != nullptr && d->HandlesWide()) return d->Write(port, width, value);
  for (unsigned i = 0; i < static_cast<unsigned>(width); ++i) {
    // Writing the word 0x1234 at 0x40 sends 0x34 to 0x40, then 0x12 to 0x41.
    WriteByte(static_cast<std::uint16_t>(port + i), static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

}  // namespace sim
