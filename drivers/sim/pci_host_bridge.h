// SPDX-License-Identifier: MIT
// PCI configuration mechanism #1 and the PC's host bridge.
//
//   0xCF8  CONFIG_ADDRESS, 32 bits: bit 31 enable, bits 23-16 bus, 15-11 device, 10-8
//          function, 7-2 register (dword); bits 1-0 read as 0
//   0xCFC  CONFIG_DATA, 0xCFC-0xCFF: the addressed dword of configuration space, read or
//          written at any width and offset within it
//
// Bus 0 holds one device, the host bridge at device 0, function 0: an Intel 440FX (vendor
// 0x8086, device 0x1237, class 06 00 00), as on the PC that QEMU and Bochs emulate. Every other
// device, and every access with the enable bit clear, reads as all ones; writes to them are
// ignored.
//
// Where the model knowingly differs from a real chipset: only dword accesses reach
// CONFIG_ADDRESS (as on real chipsets); narrower accesses to 0xCF8-0xCFB read as open bus and
// are ignored (on a PIIX, 0xCF9 is the reset control register, which is not modelled). The host
// bridge's configuration space is read-only apart from its command register's writable bits and
// the latency timer; no memory controller registers are modelled beyond reading as 0.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "drivers/sim/port_device.h"

namespace sim {

class PciHostBridge final : public PortDevice {
 public:
  static constexpr std::uint16_t kConfigAddress = 0xCF8;
  static constexpr std::uint16_t kConfigData = 0xCFC;
  static constexpr std::uint16_t kLastPort = 0xCFF;
  static constexpr std::uint32_t kEnable = 0x80000000u;
  static constexpr std::uint16_t kVendor = 0x8086;
  static constexpr std::uint16_t kDevice = 0x1237;

  PciHostBridge();

  std::uint8_t ReadByte(std::uint16_t port) override;
  void WriteByte(std::uint16_t port, std::uint8_t value) override;
  bool HandlesWide() const override { return true; }
  std::uint32_t Read(std::uint16_t port, Width width) override;
  void Write(std::uint16_t port, Width width, std::uint32_t value) override;

 private:
  // The byte of configuration space the data window shows at offset (0-3), or null.
  std::uint8_t* WindowByte(unsigned offset);

  std::mutex mutex_;
  std::uint32_t address_ = 0;               // guarded by mutex_
  std::array<std::uint8_t, 256> config_{};  // the host bridge's space; guarded by mutex_
};

}  // namespace sim
