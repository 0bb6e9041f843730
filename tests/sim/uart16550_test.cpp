// SPDX-License-Identifier: MIT
#include "drivers/sim/uart16550.h"

#include <gtest/gtest.h>

#include <vector>

#include "drivers/sim/pic8259.h"

namespace {

using sim::DeviceTime;
using sim::Uart16550;
using U = Uart16550;

// A UART at COM1 on a manual clock, its line 4 unmasked on a fresh controller, interrupts taken
// logged with their device time.
class Uart16550Test : public ::testing::Test {
 protected:
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::Pic8259> pic = std::make_shared<sim::Pic8259>(clock);
  std::shared_ptr<Uart16550> uart = std::make_shared<Uart16550>(clock, U::kCom1Base);
  std::vector<DeviceTime> interrupts;

  void SetUp() override {
    ASSERT_TRUE(pic->Connect(U::kCom1Irq, uart->IrqLine()));
    ASSERT_TRUE(pic->Attach(U::kCom1Irq, [this] { OnInterrupt(); }));
    pic->SetMasked(U::kCom1Irq, false);
  }

  virtual void OnInterrupt() { interrupts.push_back(clock->Now()); }

  std::uint8_t Read(std::uint16_t offset) { return uart->ReadByte(U::kCom1Base + offset); }
  void Write(std::uint16_t offset, std::uint8_t value) {
    uart->WriteByte(static_cast<std::uint16_t>(U::kCom1Base + offset), value);
  }
  void SetDivisor(std::uint16_t divisor) {
    const std::uint8_t lcr = Read(U::kLineControl);
    Write(U::kLineControl, lcr | U::kLcrDlab);
    Write(U::kData, static_cast<std::uint8_t>(divisor & 0xFF));
    Write(U::kInterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
    Write(U::kLineControl, lcr);
  }
  void Receive(std::vector<std::uint8_t> bytes) { ASSERT_EQ(uart->Receive(bytes), bytes.size()); }
  std::uint8_t Id() { return Read(U::kInterruptId); }
};

TEST_F(Uart16550Test, PowerOnRegistersAndScratch) {
  EXPECT_EQ(Read(U::kInterruptEnable), 0);
  EXPECT_EQ(Id(), U::kIirNoInterrupt);
  EXPECT_EQ(Read(U::kLineControl), U::kLcr8Bits);
  EXPECT_EQ(Read(U::kModemControl), 0);
  EXPECT_EQ(Read(U::kLineStatus), U::kLsrThrEmpty | U::kLsrTransmitterEmpty);
  EXPECT_EQ(Read(U::kModemStatus), 0);
  EXPECT_EQ(uart->CharacterTime(), DeviceTime{1041667});  // 9600 8N1
  Write(U::kScratch, 0x5A);
  EXPECT_EQ(Read(U::kScratch), 0x5A);
  Write(U::kInterruptEnable, 0xFF);
  EXPECT_EQ(Read(U::kInterruptEnable), 0x0F);  // bits 4-7 read 0
  Write(U::kModemControl, 0xFF);
  EXPECT_EQ(Read(U::kModemControl), 0x1F);
  EXPECT_EQ(uart->ReadByte(0x3F7), 0xFF);  // outside its ports
}

TEST_F(Uart16550Test, DivisorLatchSharesPortsZeroAndOneUnderDlab) {
  Write(U::kInterruptEnable, U::kIerModemStatus);
  SetDivisor(0x0180);
  EXPECT_EQ(Read(U::kInterruptEnable), U::kIerModemStatus);  // IER untouched
  Write(U::kLineControl, U::kLcr8Bits | U::kLcrDlab);
  EXPECT_EQ(Read(U::kData), 0x80);
  EXPECT_EQ(Read(U::kInterruptEnable), 0x01);
  Write(U::kData, 0x01);  // DLL, not THR
  Write(U::kInterruptEnable, 0x00);
  Write(U::kLineControl, U::kLcr8Bits);
  clock->Advance(std::chrono::seconds(1));
  EXPECT_TRUE(uart->TakeTransmitted().empty());
  EXPECT_EQ(uart->CharacterTime(), DeviceTime{86806});  // 115200 bits/s, 10 bits
}

TEST_F(Uart16550Test, CharacterTimeFollowsFramingAndDivisor) {
  struct Case {
    std::uint8_t lcr;
    std::uint16_t divisor;
    std::int64_t ns;
  };
  const Case cases[] = {
      {U::kLcr8Bits, 1, 86806},                                         // 10 bits
      {U::kLcr7Bits | U::kLcrParity | U::kLcrEvenParity, 12, 1041667},  // 10 bits
      {U::kLcr5Bits | U::kLcrTwoStopBits, 3, 195313},                   // 7.5 bits
      {U::kLcr8Bits | U::kLcrParity | U::kLcrTwoStopBits, 2, 208333},   // 12 bits
      {U::kLcr6Bits, 96, 6666667},                                      // 8 bits at 1200
      {U::kLcr8Bits, 0, 5688888889},                                    // divisor 0 counts as 65536
  };
  for (const Case& c : cases) {
    Write(U::kLineControl, c.lcr);
    SetDivisor(c.divisor);
    EXPECT_EQ(uart->CharacterTime(), DeviceTime{c.ns}) << int{c.lcr} << " " << c.divisor;
  }
}

TEST_F(Uart16550Test, TransmitterShiftsEachCharacterForOneCharacterTime) {
  SetDivisor(1);
  const DeviceTime c = uart->CharacterTime();
  Write(U::kData, 'A');
  EXPECT_EQ(Read(U::kLineStatus), U::kLsrThrEmpty);  // in the shift register at once
  Write(U::kData, 'B');
  EXPECT_EQ(Read(U::kLineStatus), 0);  // B waits in THR
  clock->Advance(c - DeviceTime{1});
  EXPECT_TRUE(uart->TakeTransmitted().empty());
  clock->Advance(DeviceTime{1});
  EXPECT_EQ(uart->TakeTransmitted(), std::vector<std::uint8_t>{'A'});
  EXPECT_EQ(Read(U::kLineStatus), U::kLsrThrEmpty);
  clock->Advance(c);
  EXPECT_EQ(uart->TakeTransmitted(), std::vector<std::uint8_t>{'B'});
  EXPECT_EQ(Read(U::kLineStatus), U::kLsrThrEmpty | U::kLsrTransmitterEmpty);
  // Only the data bits go out.
  Write(U::kLineControl, U::kLcr5Bits);
  Write(U::kData, 0xFF);
  clock->Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(uart->TakeTransmitted(), std::vector<std::uint8_t>{0x1F});
}

// An interrupt handler in the usual shape: it reads IIR and, on transmitter empty, writes the
// next byte.
class UartTransmitLoopTest : public Uart16550Test {
 protected:
  std::vector<std::uint8_t> message{'h', 'e', 'l', 'l', 'o'};
  std::size_t next = 0;

  void OnInterrupt() override {
    Uart16550Test::OnInterrupt();
    if ((Id() & 0x0F) == U::kIirTransmitterEmpty && next < message.size()) {
      Write(U::kData, message[next++]);
    }
  }
};

TEST_F(UartTransmitLoopTest, OneTransmitterEmptyInterruptPerByteACharacterTimeApart) {
  SetDivisor(2);
  const DeviceTime c = uart->CharacterTime();
  Write(U::kModemControl, U::kMcrOut2);
  Write(U::kInterruptEnable, U::kIerTransmitterEmpty);  // THR is empty: interrupts at once
  clock->Advance(10 * c);
  EXPECT_EQ(uart->TakeTransmitted(), message);
  // One at the IER write, one when the first byte moved into the idle shift register, then
  // one as each later byte moves in, a character time apart; the last finds nothing to send.
  ASSERT_EQ(interrupts.size(), message.size() + 1);
  EXPECT_EQ(interrupts[0], DeviceTime{0});
  for (std::size_t i = 1; i < interrupts.size(); ++i) {
    EXPECT_EQ(interrupts[i], static_cast<std::int64_t>(i - 1) * c) << i;
  }
}

TEST_F(Uart16550Test, TransmitterEmptyIsClearedByReadingIirOrWritingThr) {
  Write(U::kInterruptEnable, U::kIerTransmitterEmpty);
  EXPECT_EQ(Id(), U::kIirTransmitterEmpty);
  EXPECT_EQ(Id(), U::kIirNoInterrupt);  // that read cleared it
  Write(U::kData, 'x');                 // moves on at once: THR empty again
  EXPECT_TRUE(uart->InterruptPending());
  Write(U::kData, 'y');  // the write clears it, and THR is now full
  EXPECT_EQ(Id(), U::kIirNoInterrupt);
  clock->Advance(uart->CharacterTime());
  EXPECT_EQ(Id(), U::kIirTransmitterEmpty);
  Write(U::kInterruptEnable, 0);
  EXPECT_EQ(Id(), U::kIirNoInterrupt);
  Write(U::kInterruptEnable, U::kIerTransmitterEmpty);  // enabling with THR empty raises it
  EXPECT_EQ(Id(), U::kIirTransmitterEmpty);
}

TEST_F(Uart16550Test, Out2GatesTheLineToTheController) {
  Write(U::kInterruptEnable, U::kIerTransmitterEmpty);
  EXPECT_TRUE(uart->InterruptPending());
  EXPECT_TRUE(interrupts.empty());
  EXPECT_EQ(pic->Requests() & 0x10, 0);
  Write(U::kModemControl, U::kMcrOut2);
  EXPECT_EQ(interrupts.size(), 1u);
  Write(U::kModemControl, 0);
  Write(U::kModemControl, U::kMcrOut2);  // the gate opening again is a new edge
  EXPECT_EQ(interrupts.size(), 2u);
  Write(U::kModemControl, U::kMcrDtr | U::kMcrRts | U::kMcrOut1);
  Write(U::kInterruptEnable, U::kIerTransmitterEmpty);
  EXPECT_EQ(interrupts.size(), 2u);
}

TEST_F(Uart16550Test, LoopbackFeedsTheReceiverAndRaisesReceivedData) {
  SetDivisor(1);
  Write(U::kModemControl, U::kMcrLoopback | U::kMcrOut2);
  Write(U::kInterruptEnable, U::kIerReceivedData);
  Receive({'z'});  // the host's line is cut off in loopback
  Write(U::kData, 'q');
  clock->Advance(uart->CharacterTime());
  EXPECT_EQ(interrupts, std::vector<DeviceTime>{uart->CharacterTime()});
  EXPECT_EQ(Read(U::kLineStatus) & U::kLsrDataReady, U::kLsrDataReady);
  EXPECT_EQ(Id(), U::kIirReceivedData);
  EXPECT_EQ(Read(U::kData), 'q');
  EXPECT_EQ(Id(), U::kIirNoInterrupt);
  EXPECT_EQ(Read(U::kLineStatus) & U::kLsrDataReady, 0);
  EXPECT_EQ(Read(U::kData), 'q');  // an empty RBR shows the last character again
  clock->Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(Read(U::kLineStatus) & U::kLsrDataReady, 0);
  EXPECT_TRUE(uart->TakeTransmitted().empty());
}

TEST_F(Uart16550Test, LoopbackRoutesModemOutputsToModemInputs) {
  uart->SetModemInputs(U::kMsrRi);  // not seen while looped back
  Read(U::kModemStatus);
  Write(U::kModemControl, U::kMcrLoopback);
  EXPECT_EQ(Read(U::kModemStatus), U::kMsrTrailingRi);  // RI fell as the loop took over
  Write(U::kModemControl, U::kMcrLoopback | U::kMcrDtr | U::kMcrRts | U::kMcrOut1 | U::kMcrOut2);
  EXPECT_EQ(Read(U::kModemStatus),
            U::kMsrLines | U::kMsrDeltaCts | U::kMsrDeltaDsr | U::kMsrDeltaDcd);
  EXPECT_EQ(Read(U::kModemStatus), U::kMsrLines);  // reading cleared the change bits
  Write(U::kModemControl, U::kMcrLoopback | U::kMcrDtr | U::kMcrRts | U::kMcrOut2);
  EXPECT_EQ(Read(U::kModemStatus), U::kMsrCts | U::kMsrDsr | U::kMsrDcd | U::kMsrTrailingRi);
  Write(U::kModemControl, U::kMcrLoopback | U::kMcrRts);
  EXPECT_EQ(Read(U::kModemStatus), U::kMsrCts | U::kMsrDeltaDsr | U::kMsrDeltaDcd);
}

TEST_F(Uart16550Test, InterruptIdentificationFollowsPriorityAndEachClearingRule) {
  SetDivisor(1);
  Write(U::kInterruptEnable, 0x0F);
  uart->SetModemInputs(U::kMsrCts);
  Receive({1, 2});  // the second overruns the unread first
  clock->Advance(2 * uart->CharacterTime());
  struct Step {
    std::uint8_t iir;
    std::uint16_t clearBy;  // the register read that clears that interrupt
    std::uint8_t value;     // what that read returns
  };
  const Step steps[] = {
      {U::kIirLineStatus, U::kLineStatus,
       U::kLsrDataReady | U::kLsrOverrun | U::kLsrThrEmpty | U::kLsrTransmitterEmpty},
      {U::kIirReceivedData, U::kData, 2},  // without FIFOs the overrun replaced the first
      {U::kIirTransmitterEmpty, U::kInterruptId, 0},  // the IIR read reporting it clears it
      {U::kIirModemStatus, U::kModemStatus, U::kMsrCts | U::kMsrDeltaCts},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(int{s.iir});
    EXPECT_EQ(Id(), s.iir);
    if (s.clearBy == U::kInterruptId) continue;
    EXPECT_EQ(Id(), s.iir);  // reading IIR clears no other interrupt
    EXPECT_EQ(Read(s.clearBy), s.value);
  }
  EXPECT_EQ(Id(), U::kIirNoInterrupt);
}

TEST_F(Uart16550Test, HostBytesArriveOneCharacterTimeApart) {
  SetDivisor(1);
  const DeviceTime c = uart->CharacterTime();
  Write(U::kModemControl, U::kMcrOut2);
  Write(U::kInterruptEnable, U::kIerReceivedData);
  Receive({0x41, 0x42});
  clock->Advance(c - DeviceTime{1});
  EXPECT_EQ(Read(U::kLineStatus) & U::kLsrDataReady, 0);
  clock->Advance(DeviceTime{1});
  EXPECT_EQ(Read(U::kData), 0x41);
  clock->Advance(c);
  EXPECT_EQ(Read(U::kData), 0x42);
  EXPECT_EQ(interrupts, (std::vector<DeviceTime>{c, 2 * c}));
  EXPECT_EQ(Read(U::kLineStatus) & U::kLsrOverrun, 0);
}

TEST_F(Uart16550Test, ReceiveFifoTriggerLevelAndTimeout) {
  SetDivisor(1);
  const DeviceTime c = uart->CharacterTime();
  Write(U::kInterruptEnable, U::kIerReceivedData);
  Write(U::kInterruptId, U::kFcrEnable | U::kFcrTrigger4);
  EXPECT_EQ(Id(), U::kIirFifosEnabled | U::kIirNoInterrupt);
  Receive({1, 2, 3});
  clock->Advance(3 * c);
  EXPECT_EQ(Id(), U::kIirFifosEnabled | U::kIirNoInterrupt);  // below the trigger level
  clock->Advance(4 * c);
  EXPECT_EQ(Id(), U::kIirFifosEnabled | U::kIirTimeout);
  EXPECT_EQ(Read(U::kData), 1);
  EXPECT_EQ(Id(), U::kIirFifosEnabled | U::kIirNoInterrupt);  // the read cleared it
  clock->Advance(4 * c);
  EXPECT_EQ(Id(), U::kIirFifosEnabled | U::kIirTimeout);
  Receive({4, 5});
  clock->Advance(2 * c);
  EXPECT_EQ(Id(), U::kIirFifosEnabled | U::kIirReceivedData);  // four waiting
  EXPECT_EQ(Read(U::kData), 2);
  EXPECT_EQ(Id(), U::kIirFifosEnabled | U::kIirNoInterrupt);
  Write(U::kInterruptId, U::kFcrEnable | U::kFcrClearReceive);
  EXPECT_EQ(Read(U::kLineStatus) & U::kLsrDataReady, 0);
  clock->Advance(8 * c);
  EXPECT_EQ(Id(), U::kIirFifosEnabled | U::kIirNoInterrupt);
}

TEST_F(Uart16550Test, FifosHoldSixteenCharactersEachWay) {
  SetDivisor(1);
  const DeviceTime c = uart->CharacterTime();
  Write(U::kInterruptId, U::kFcrEnable);
  std::vector<std::uint8_t> seventeen;
  for (std::uint8_t i = 0; i < 17; ++i) seventeen.push_back(i);
  // Transmit: one in the shift register, sixteen in the FIFO.
  for (std::uint8_t b : seventeen) Write(U::kData, b);
  EXPECT_EQ(Read(U::kLineStatus) & U::kLsrThrEmpty, 0);
  clock->Advance(16 * c);
  EXPECT_EQ(Read(U::kLineStatus) & (U::kLsrThrEmpty | U::kLsrTransmitterEmpty), U::kLsrThrEmpty);
  clock->Advance(c);
  EXPECT_EQ(uart->TakeTransmitted(), seventeen);
  // Receive: the seventeenth overruns and is lost.
  Receive(seventeen);
  clock->Advance(17 * c);
  EXPECT_EQ(Read(U::kLineStatus) & U::kLsrOverrun, U::kLsrOverrun);
  for (std::uint8_t i = 0; i < 16; ++i) ASSERT_EQ(Read(U::kData), i);
  EXPECT_EQ(Read(U::kLineStatus) & U::kLsrDataReady, 0);
  // Switching the FIFOs off empties them and clears the IIR's FIFO bits.
  Receive({9});
  clock->Advance(c);
  Write(U::kInterruptId, 0);
  EXPECT_EQ(Read(U::kLineStatus) & U::kLsrDataReady, 0);
  EXPECT_EQ(Id(), U::kIirNoInterrupt);
}

TEST_F(Uart16550Test, ModemInputsFromTheHostRaiseModemStatus) {
  Write(U::kModemControl, U::kMcrOut2);
  Write(U::kInterruptEnable, U::kIerModemStatus);
  uart->SetModemInputs(U::kMsrDcd | U::kMsrCts | 0x0F);  // low bits ignored
  EXPECT_EQ(interrupts.size(), 1u);
  EXPECT_EQ(Id(), U::kIirModemStatus);
  EXPECT_EQ(Read(U::kModemStatus), U::kMsrDcd | U::kMsrCts | U::kMsrDeltaDcd | U::kMsrDeltaCts);
  EXPECT_EQ(Id(), U::kIirNoInterrupt);
}

TEST(Uart16550WiringTest, TheControllerRefusesLinesItDoesNotTake) {
  auto clock = std::make_shared<sim::ManualClock>();
  auto pic = std::make_shared<sim::Pic8259>(clock);
  auto uart = std::make_shared<Uart16550>(clock, U::kCom1Base);
  EXPECT_FALSE(pic->Connect(2, uart->IrqLine()));
  EXPECT_FALSE(pic->Connect(16, uart->IrqLine()));
  EXPECT_FALSE(pic->Connect(4, nullptr));
  EXPECT_TRUE(pic->Connect(4, uart->IrqLine()));
  auto other = std::make_shared<Uart16550>(clock, U::kCom2Base);
  EXPECT_FALSE(pic->Connect(4, other->IrqLine()));  // one source per input
}

TEST(Uart16550LifetimeTest, ATimerDueAfterTheUartIsGoneDoesNothing) {
  auto clock = std::make_shared<sim::ManualClock>();
  auto uart = std::make_shared<Uart16550>(clock, U::kCom2Base);
  uart->WriteByte(U::kCom2Base, 'x');
  const std::vector<std::uint8_t> one{1};
  uart->Receive(one);
  uart.reset();
  EXPECT_EQ(clock->PendingTimers(), 0u);  // the UART cancelled its timers
  clock->Advance(std::chrono::seconds(1));
}

}  // namespace
