// SPDX-License-Identifier: MIT
#include "drivers/sim/pci_host_bridge.h"

#include <gtest/gtest.h>

#include "drivers/sim/simulated_pc.h"

namespace {

using sim::Width;

class PciHostBridgeTest : public ::testing::Test {
 protected:
  std::shared_ptr<sim::SimulatedPc> pc =
      sim::SimulatedPc::Builder().WithClock(std::make_shared<sim::ManualClock>()).Build();
  sim::PortBus& bus = pc->Bus();
  // Bit 31 enables the access; without it the data window reads all ones. Address(0, 1, 0, 0) is
  // 0x80000800, device 1 on bus 0.
  static constexpr std::uint32_t Address(unsigned bus, unsigned dev, unsigned fn, unsigned reg) {
    return 0x80000000u | bus << 16 | dev << 11 | fn << 8 | reg;
  }
};

TEST_F(PciHostBridgeTest, HostBridgeIdReadsAtEveryWidth) {
  bus.Write(0xCF8, Width::DWord, Address(0, 0, 0, 0));
  EXPECT_EQ(bus.Read(0xCF8, Width::DWord), Address(0, 0, 0, 0));
  EXPECT_EQ(bus.Read(0xCFC, Width::DWord), 0x12378086u);
  EXPECT_EQ(bus.Read(0xCFC, Width::Word), 0x8086u);
  EXPECT_EQ(bus.Read(0xCFE, Width::Word), 0x1237u);
  const std::uint8_t bytes[] = {0x86, 0x80, 0x37, 0x12};
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(bus.ReadByte(static_cast<std::uint16_t>(0xCFC + i)), bytes[i]) << i;
  }
  bus.Write(0xCF8, Width::DWord, Address(0, 0, 0, 8));
  // The low byte of this register is the revision, so the shift leaves the 24-bit class code.
  EXPECT_EQ(bus.Read(0xCFC, Width::DWord) >> 8, 0x060000u);  // class: host bridge
}

TEST_F(PciHostBridgeTest, AbsentDevicesAndDisabledAccessesReadAllOnes) {
  const std::uint32_t addresses[] = {Address(0, 1, 0, 0), Address(0, 0, 1, 0), Address(1, 0, 0, 0),
                                     0x00000000u};
  for (std::uint32_t a : addresses) {
    bus.Write(0xCF8, Width::DWord, a);
    EXPECT_EQ(bus.Read(0xCFC, Width::DWord), 0xFFFFFFFFu) << std::hex << a;
    bus.Write(0xCFC, Width::DWord, 0);
  }
  bus.Write(0xCF8, Width::DWord, Address(0, 0, 0, 0));
  EXPECT_EQ(bus.Read(0xCFC, Width::DWord), 0x12378086u);  // the writes went nowhere
}

TEST_F(PciHostBridgeTest, AddressRegisterTakesOnlyDwordsAndMasksReservedBits) {
  bus.Write(0xCF8, Width::DWord, 0xFFFFFFFFu);
  // Bits 30 to 24 and 1 to 0 do not stick, which keeps the register number dword-aligned.
  EXPECT_EQ(bus.Read(0xCF8, Width::DWord), 0x80FFFFFCu);
  bus.Write(0xCF8, Width::DWord, Address(0, 0, 0, 0));
  bus.WriteByte(0xCF8, 0x08);
  bus.Write(0xCFA, Width::Word, 0x1234);
  EXPECT_EQ(bus.Read(0xCF8, Width::DWord), Address(0, 0, 0, 0));
  EXPECT_EQ(bus.ReadByte(0xCF9), 0xFF);
}

TEST_F(PciHostBridgeTest, OnlyTheCommandRegistersWritableBitsChange) {
  bus.Write(0xCF8, Width::DWord, Address(0, 0, 0, 4));
  bus.Write(0xCFC, Width::DWord, 0xFFFFFFFFu);
  // Of all the ones written, only bits 1 and 2 hold.
  EXPECT_EQ(bus.Read(0xCFC, Width::Word), 0x0006u);
  bus.Write(0xCFC, Width::Word, 0);
  EXPECT_EQ(bus.Read(0xCFC, Width::Word), 0x0000u);
  bus.Write(0xCF8, Width::DWord, Address(0, 0, 0, 0));
  bus.Write(0xCFC, Width::DWord, 0);
  EXPECT_EQ(bus.Read(0xCFC, Width::DWord), 0x12378086u);  // identity is read-only
}

}  // namespace
