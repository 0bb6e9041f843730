// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

namespace {

using namespace testing_support;
using Kelvara::TBlock;

// The driver is already open through k when a test body runs, because a failed ASSERT in SetUp
// makes GoogleTest skip the body.
class PortIoTest : public ComponentTest {
 protected:
  void SetUp() override {
    InstallPath1();
    ASSERT_TRUE(k.OpenDriver());
  }
  Probe k{nullptr};
};

struct WriteCase {
  const char* name;
  std::function<void(Kelvara::TKelvara&)> op;
  // The values are the request code, the input block, its size and the output size, so {6, {0x80,
  // 0xA5}, 8, 0} means an 8-byte block in and nothing back.
  Request sent;
};

TEST_F(PortIoTest, WritesSendPortAndWidenedValueWithNoOutput) {
  const WriteCase cases[] = {
      {"byte", [](auto& c) { c.WriteByte(0x80, 0xA5); }, {6, {0x80, 0xA5}, 8, 0}},
      {"word", [](auto& c) { c.WriteWord(0x3F8, 0xBEEF); }, {8, {0x3F8, 0xBEEF}, 8, 0}},
      {"dword",
       [](auto& c) { c.WriteDWord(0xCF8, 0x80000000u); },
       {10, {0xCF8, 0x80000000u}, 8, 0}},
      {"top port", [](auto& c) { c.WriteByte(0xFFFF, 0); }, {6, {0xFFFF, 0}, 8, 0}},
  };
  for (const WriteCase& c : cases) {
    c.op(k);
    ASSERT_FALSE(driver->Requests().empty());
    EXPECT_EQ(driver->Requests().back(), c.sent) << c.name;
  }
}

TEST_F(PortIoTest, ReadsReturnTheLowBitsOfReplyFieldOne) {
  // One 32-bit reply serves all three widths: 0x12345678 is cut to 0x78 for a byte and to 0x5678
  // for a word.
  driver->readValues[0x61] = 0x12345678;
  EXPECT_EQ(k.ReadByte(0x61), 0x78);
  EXPECT_EQ(k.ReadWord(0x61), 0x5678);
  EXPECT_EQ(k.ReadDWord(0x61), 0x12345678u);
  for (const Request& r : driver->Requests()) {
    EXPECT_EQ(r.in.Field1, 0x61u);
    EXPECT_EQ(r.inSize, 8u);
    EXPECT_EQ(r.outSize, 8u);
  }
  EXPECT_EQ(driver->Requests()[0].code, Kelvara::rqReadByte);
  EXPECT_EQ(driver->Requests()[1].code, Kelvara::rqReadWord);
  EXPECT_EQ(driver->Requests()[2].code, Kelvara::rqReadDWord);
}

TEST_F(PortIoTest, ReadsKeepTheSecondFieldTheLastRequestLeft) {
  k.WriteByte(0x80, 0x55);
  k.ReadByte(0x61);
  k.ReadWord(0x3F8);  // a port above 255 passes unchanged
  auto sent = driver->Requests();
  ASSERT_EQ(sent.size(), 3u);
  // A read replaces only the port field of the request block, so the 0x55 of the earlier write
  // goes out again with both reads.
  EXPECT_EQ(sent[1].in, (TBlock{0x61, 0x55}));
  EXPECT_EQ(sent[2].in, (TBlock{0x3F8, 0x55}));
}

TEST_F(PortIoTest, FailedReadReturnsThePreviousReply) {
  driver->readValues[0x71] = 0xABCD;
  EXPECT_EQ(k.ReadWord(0x71), 0xABCD);
  k.CloseDriver();
  EXPECT_EQ(k.ReadByte(0x80), 0xCD);  // sent to the closed handle: fails, reply unchanged
  EXPECT_EQ(driver->Requests().size(), 1u);

  // A component that was never opened has a zero reply to fall back on, yet FRequest shows that
  // the port was stored although the read failed.
  Probe fresh(nullptr);
  EXPECT_EQ(fresh.ReadDWord(0x61), 0u);
  EXPECT_EQ(fresh.FRequest, (TBlock{0x61, 0}));
}

}  // namespace
