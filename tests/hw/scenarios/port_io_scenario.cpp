// SPDX-License-Identifier: MIT
#include <string>

#include "tests/hw/scenarios/pc_ports.h"
#include "tests/hw/scenarios/scenarios.h"

namespace scenarios {

void RunPortIo(Kelvara::TKelvara& k, Report& report) {
  const std::uint32_t hostBridgeId =
      std::uint32_t{pci::kHostBridgeDevice} << 16 | pci::kHostBridgeVendor;
  const std::uint32_t address = pci::Address(0, pci::kVendorDeviceRegister);

  // 32 bits: the address register keeps what was written; the data window shows the register.
  k.WriteDWord(pci::kConfigAddress, address);
  std::uint32_t readBack = k.ReadDWord(pci::kConfigAddress);
  report.Value("cf8-dword", Hex(readBack, 8));
  report.Check("address-register-32", readBack == address, Hex(readBack, 8));
  std::uint32_t id = k.ReadDWord(pci::kConfigData);
  report.Value("cfc-dword", Hex(id, 8));
  report.Check("host-bridge-id-32", id == hostBridgeId, Hex(id, 8));

  // 16 bits: vendor in the low half of the window, device in the high half.
  std::uint16_t vendor = k.ReadWord(pci::kConfigData);
  std::uint16_t device = k.ReadWord(pci::kConfigData + 2);
  report.Value("cfc-words", Hex(vendor, 4) + " " + Hex(device, 4));
  report.Check("host-bridge-id-16",
               vendor == pci::kHostBridgeVendor && device == pci::kHostBridgeDevice,
               Hex(vendor, 4) + " " + Hex(device, 4));

  // 8 bits: the same four bytes, low first.
  std::string bytes;
  std::uint32_t assembled = 0;
  for (unsigned i = 0; i < 4; ++i) {
    std::uint8_t b = k.ReadByte(static_cast<std::uint16_t>(pci::kConfigData + i));
    assembled |= std::uint32_t{b} << (8 * i);
    bytes += (i ? " " : "") + Hex(b, 2);
  }
  report.Value("cfc-bytes", bytes);
  report.Check("host-bridge-id-8", assembled == hostBridgeId, bytes);
  k.WriteDWord(pci::kConfigAddress, 0);

  // An 8-bit write and read back: the UART's scratch register is plain storage.
  bool scratchOk = true;
  std::string scratch;
  for (std::uint8_t pattern : {std::uint8_t{0x5A}, std::uint8_t{0xA5}}) {
    k.WriteByte(com2::kScratch, pattern);
    std::uint8_t got = k.ReadByte(com2::kScratch);
    scratchOk = scratchOk && got == pattern;
    scratch += (scratch.empty() ? "" : " ") + Hex(got, 2);
  }
  report.Value("com2-scratch", scratch);
  report.Check("scratch-register-8", scratchOk, scratch);

  // 16-bit writes and reads: the display interface's id, then a resolution register that
  // keeps the value written while the interface is disabled.
  k.WriteWord(dispi::kIndex, dispi::kIdRegister);
  std::uint16_t dispiId = k.ReadWord(dispi::kData);
  report.Value("dispi-id", Hex(dispiId, 4));
  report.Check("display-id-16", (dispiId & 0xFFF0u) == dispi::kIdFirst, Hex(dispiId, 4));
  constexpr std::uint16_t kXRes = 800;
  k.WriteWord(dispi::kIndex, dispi::kXResRegister);
  k.WriteWord(dispi::kData, kXRes);
  std::uint16_t xres = k.ReadWord(dispi::kData);
  report.Value("dispi-xres", xres);
  report.Check("display-register-16", xres == kXRes, std::to_string(xres));
}

}  // namespace scenarios
