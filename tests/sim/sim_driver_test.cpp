// SPDX-License-Identifier: MIT
#include "drivers/sim/sim_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kelvara/driver_protocol.h"
#include "winapi/device_io.h"

namespace {

using Kelvara::TBlock;
using winapi::DWORD;

// A fresh simulated PC on a manual clock, reached through an open driver instance.
class SimDriverTest : public ::testing::Test {
 protected:
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::SimulatedPc> pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  sim::SimulatedPcDriver driver{pc};
  std::unique_ptr<winapi::DeviceFile> file = driver.Open(winapi::CREATE_NEW, 0);

  bool Send(DWORD code, TBlock in, TBlock* out, DWORD inSize = 8, DWORD outSize = 8) {
    DWORD returned = 0;
    return file->Control(code, &in, inSize, out, outSize, returned);
  }
  DWORD Read(DWORD code, DWORD port) {
    TBlock out{0xDEAD, 0xBEEF};
    EXPECT_TRUE(Send(code, {port, 0}, &out));
    return out.Field1;
  }
  void Write(DWORD code, DWORD port, DWORD value) {
    EXPECT_TRUE(Send(code, {port, value}, nullptr, 8, 0));
  }
};

TEST_F(SimDriverTest, OpenBusReadsAllOnesAtEveryWidthAndIgnoresWrites) {
  Write(Kelvara::rqWriteDWord, 0x300, 0x12345678);
  EXPECT_EQ(Read(Kelvara::rqReadByte, 0x300), 0xFFu);
  EXPECT_EQ(Read(Kelvara::rqReadWord, 0x300), 0xFFFFu);
  EXPECT_EQ(Read(Kelvara::rqReadDWord, 0x300), 0xFFFFFFFFu);
}

TEST_F(SimDriverTest, DiagnosticLatchHoldsLastByteAndWideAccessesSplitIntoBytes) {
  Write(Kelvara::rqWriteByte, 0x80, 0x1A5);  // only the low byte of field 2 is written
  EXPECT_EQ(Read(Kelvara::rqReadByte, 0x80), 0xA5u);
  EXPECT_EQ(Read(Kelvara::rqReadWord, 0x80), 0xFFA5u);  // 0x81 is open bus
  Write(Kelvara::rqWriteWord, 0x7F, 0x3C00);            // high byte lands on 0x80
  EXPECT_EQ(Read(Kelvara::rqReadDWord, 0x7F), 0xFFFF3CFFu);
}

TEST_F(SimDriverTest, SystemControlPortKeepsWritableBitsAndTogglesRefresh) {
  Write(Kelvara::rqWriteByte, 0x61, 0xFF);
  // Bit 5 is timer 2's OUT, high in mode 3 with no count written.
  EXPECT_EQ(Read(Kelvara::rqReadByte, 0x61), 0x2Fu);
  Write(Kelvara::rqWriteByte, 0x61, 0x02);
  DWORD a = Read(Kelvara::rqReadByte, 0x61);
  clock->Advance(sim::SystemControlPort::kRefreshHalfPeriod);
  DWORD b = Read(Kelvara::rqReadByte, 0x61);
  EXPECT_EQ(a & 0x0F, 0x02u);
  EXPECT_EQ((a ^ b), sim::SystemControlPort::kRefreshToggle);
}

TEST_F(SimDriverTest, ReadReplyCarriesValueInFieldOneAndCountsEightBytes) {
  TBlock out{1, 2};
  DWORD returned = 0;
  TBlock in{0x80, 0x77};
  ASSERT_TRUE(file->Control(Kelvara::rqReadByte, &in, 8, &out, 8, returned));
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(out.Field1, 0u);
  EXPECT_EQ(out.Field2, 0u);
}

struct LengthCase {
  DWORD code;
  DWORD inSize;
  DWORD outSize;
};

// Every request with lengths other than its code's, and every code the driver does not answer
// yet, fails and changes nothing: neither the output block nor the port.
TEST_F(SimDriverTest, RefusesWrongLengthsAndUnknownCodes) {
  const LengthCase cases[] = {
      {Kelvara::rqReadByte, 8, 0},
      {Kelvara::rqReadByte, 4, 8},
      {Kelvara::rqReadWord, 8, 4},
      {Kelvara::rqReadDWord, 0, 8},
      {Kelvara::rqWriteByte, 8, 8},
      {Kelvara::rqWriteByte, 7, 0},
      {Kelvara::rqWriteWord, 16, 0},
      {Kelvara::rqWriteDWord, 0, 0},
      {0, 8, 8},
      {2, 8, 8},
      {11, 8, 0},
      {0xFFFFFFFF, 0, 0},
  };
  for (const LengthCase& c : cases) {
    unsigned char in[16] = {0x80, 0, 0, 0, 0x99, 0, 0, 0};
    unsigned char out[16];
    std::memset(out, 0xAB, sizeof out);
    DWORD returned = 0x55;
    EXPECT_FALSE(file->Control(c.code, in, c.inSize, out, c.outSize, returned))
        << c.code << " " << c.inSize << " " << c.outSize;
    EXPECT_EQ(returned, 0x55u);
    for (unsigned char byte : out) ASSERT_EQ(byte, 0xAB);
  }
  EXPECT_EQ(Read(Kelvara::rqReadByte, 0x80), 0u);  // no write got through
}

}  // namespace
