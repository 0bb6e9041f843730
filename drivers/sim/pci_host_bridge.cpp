// SPDX-License-Identifier: MIT
#include "drivers/sim/pci_host_bridge.h"

namespace sim {
namespace {

constexpr std::uint8_t kOpenBus = 0xFF;
// Applied when the address is written, so 0xFFFFFFFF reads back as 0x80FFFFFC.
constexpr std::uint32_t kAddressMask = 0x80FFFFFCu;  // bits 30-24 reserved, 1-0 read as 0
constexpr std::uint32_t kBusDeviceFunction = 0x00FFFF00u;

// Configuration registers of the host bridge.
constexpr unsigned kVendorId = 0x00, kDeviceId = 0x02, kCommand = 0x04, kStatus = 0x06,
                   kRevision = 0x08, kClassCode = 0x09, kLatencyTimer = 0x0D;
constexpr std::uint16_t kCommandWritable = 0x0006;  // memory and bus-master enable
constexpr std::uint16_t kStatusMediumDevsel = 0x0200;

// Stores low byte first, as configuration space is little-endian: 0x8086 becomes 0x86 at offset 0
// and 0x80 at offset 1.
void Put16(std::array<std::uint8_t, 256>& c, unsigned at, std::uint16_t v) {
  c[at] = static_cast<std::uint8_t>(v);
  c[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

PciHostBridge::PciHostBridge() {
  Put16(config_, kVendorId, kVendor);
  Put16(config_, kDeviceId, kDevice);
  Put16(config_, kCommand, kCommandWritable);
  Put16(config_, kStatus, kStatusMediumDevsel);
  config_[kRevision] = 0x02;
  config_[kClassCode] = 0x00;      // programming interface
  config_[kClassCode + 1] = 0x00;  // subclass: host bridge
  config_[kClassCode + 2] = 0x06;  // class: bridge
}

// Call with mutex_ held; the pointer refers into config_. The register part is at most 0xFC and
// offset at most 3, so the index stays within 255. With address_ 0x80000008, offset 3 selects
// config_[0x0B], the class byte 0x06.
std::uint8_t* PciHostBridge::WindowByte(unsigned offset) {
  if ((address_ & kEnable) == 0 || (address_ & kBusDeviceFunction) != 0) return nullptr;
  return &config_[(address_ & 0xFCu) + offset];
}

std::uint8_t PciHostBridge::ReadByte(std::uint16_t port) {
  return static_cast<std::uint8_t>(Read(port, Width::Byte));
}

void PciHostBridge::WriteByte(std::uint16_t port, std::uint8_t value) {
  Write(port, Width::Byte, value);
}

std::uint32_t PciHostBridge::Read(std::uint16_t port, Width width) {
  std::lock_guard lock(mutex_);
  const auto bytes = static_cast<unsigned>(width);
  if (port < kConfigData) {
    if (port == kConfigAddress && width == Width::DWord) return address_;
    return bytes == 4 ? 0xFFFFFFFFu : bytes == 2 ? 0xFFFFu : kOpenBus;
  }
  std::uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    // The offset wraps inside the dword: a word read at 0xCFF takes byte 3, then byte 0.
    unsigned offset = (port - kConfigData + i) & 3u;
    std::uint8_t* b = WindowByte(offset);
    // The first port supplies the lowest byte, so a dword read with address_ 0x80000000 gives
    // 0x12378086.
    value |= std::uint32_t{b == nullptr ? kOpenBus : *b} << (8 * i);
  }
  return value;
}

void PciHostBridge::Write(std::uint16_t port, Width width, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  const auto bytes = static_cast<unsigned>(width);
  if (port < kConfigData) {
    if (port == kConfigAddress && width == Width::DWord) address_ = value & kAddressMask;
    return;
  }
  for (unsigned i = 0; i < bytes; ++i) {
    unsigned offset = (port - kConfigData + i) & 3u;
    std::uint8_t* b = WindowByte(offset);
    if (b == nullptr) continue;
    // Recovers the register index from the pointer, so each byte of a wide write is judged on its
    // own. A word 0xFFFF written to the command register stores 0x06 in its low byte and leaves
    // the high byte alone.
    auto at = static_cast<unsigned>(b - config_.data());
    auto byte = static_cast<std::uint8_t>(value >> (8 * i));
    if (at == kCommand) {
      *b = static_cast<std::uint8_t>(byte & kCommandWritable);
    } else if (at == kLatencyTimer) {
      *b = byte;
    }
  }
}

}  // namespace sim
