// SPDX-License-Identifier: MIT
// Ports and register bits of the PC devices the scenarios drive.
#pragma once

#include <cstdint>

namespace scenarios {

// PCI configuration mechanism #1: a 32-bit address register and a data window.
namespace pci {
constexpr std::uint16_t kConfigAddress = 0xCF8;
constexpr std::uint16_t kConfigData = 0xCFC;
constexpr std::uint32_t kEnable = 0x80000000u;  // bit 31: the access goes to configuration space
// Address of a register: bus 0, device dev, function 0, the dword holding register reg.
constexpr std::uint32_t Address(unsigned dev, unsigned reg) {
  return kEnable | (dev << 11) | (reg & 0xFCu);
}
// The PC's host bridge, device 0 of bus 0: an Intel 440FX (vendor 0x8086, device 0x1237).
constexpr std::uint16_t kHostBridgeVendor = 0x8086;
constexpr std::uint16_t kHostBridgeDevice = 0x1237;
constexpr unsigned kVendorDeviceRegister = 0x00;
}  // namespace pci

// The second serial port, COM2: an 8250/16550 UART on IRQ 3.
namespace com2 {
constexpr std::uint16_t kBase = 0x2F8;
constexpr unsigned kIrq = 3;
constexpr std::uint16_t kData = kBase + 0;             // THR (write) / RBR (read); DLL with DLAB
constexpr std::uint16_t kInterruptEnable = kBase + 1;  // IER; DLM with DLAB
constexpr std::uint16_t kInterruptId = kBase + 2;      // IIR (read) / FCR (write)
constexpr std::uint16_t kLineControl = kBase + 3;      // LCR
constexpr std::uint16_t kModemControl = kBase + 4;     // MCR
constexpr std::uint16_t kLineStatus = kBase + 5;       // LSR
constexpr std::uint16_t kModemStatus = kBase + 6;      // MSR: reading clears its delta bits
constexpr std::uint16_t kScratch = kBase + 7;          // SCR: a byte of plain storage

constexpr std::uint8_t kLcrDlab = 0x80;        // divisor latch access
constexpr std::uint8_t kLcr8N1 = 0x03;         // 8 data bits, no parity, 1 stop bit
constexpr std::uint8_t kFcrFifoOff = 0x00;     // 16450 mode: one byte of transmit buffer
constexpr std::uint8_t kMcrDtrRtsOut2 = 0x0B;  // DTR, RTS, and OUT2, which gates the IRQ line
constexpr std::uint8_t kIerThre = 0x02;        // interrupt when the transmit buffer empties
constexpr std::uint8_t kLsrThre = 0x20;        // transmit holding register empty
constexpr std::uint16_t kDivisor115200 = 1;
}  // namespace com2

// The system control port (port B): the speaker's gate and data bits, and status bits.
namespace speaker {
constexpr std::uint16_t kSystemControl = 0x61;
}  // namespace speaker

// The Bochs display interface of the emulated VGA: a 16-bit index and data register pair.
namespace dispi {
constexpr std::uint16_t kIndex = 0x1CE;
constexpr std::uint16_t kData = 0x1CF;
constexpr std::uint16_t kIdRegister = 0;
constexpr std::uint16_t kXResRegister = 1;
constexpr std::uint16_t kIdFirst = 0xB0C0;  // the interface's id values run 0xB0C0..0xB0CF
}  // namespace dispi

}  // namespace scenarios
