// SPDX-License-Identifier: MIT
#include "drivers/sim/cmos_rtc.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "drivers/sim/pic8259.h"

namespace {

using namespace std::chrono_literals;
using sim::CmosRtc;
using sim::DeviceTime;
using R = CmosRtc;

// Power on at 23:59:58.250 on Thursday 29 February 2024, local time.
const std::chrono::system_clock::time_point kPowerOn =
    std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 58s + 250ms;
// So the first update comes 750 ms after power on.
constexpr DeviceTime kFirstUpdate = 750ms;

// An RTC on a manual clock, on a fresh controller with line 8 unmasked. The handler reads
// register C, as a PC's IRQ 8 handler must, unless readsC is cleared.
class CmosRtcTest : public ::testing::Test {
 protected:
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::Pic8259> pic = std::make_shared<sim::Pic8259>(clock);
  std::shared_ptr<CmosRtc> rtc = std::make_shared<CmosRtc>(clock, [] { return kPowerOn; });
  int interrupts = 0;
  bool readsC = true;

  void SetUp() override {
    ASSERT_TRUE(pic->Connect(R::kIrq, rtc->IrqLine()));
    ASSERT_TRUE(pic->Attach(R::kIrq, [this] {
      ++interrupts;
      if (readsC) Read(R::kStatusC);
    }));
    pic->SetMasked(R::kIrq, false);
  }

  std::uint8_t Read(std::uint8_t index) {
    rtc->WriteByte(R::kIndexPort, index);
    return rtc->ReadByte(R::kDataPort);
  }
  void Write(std::uint8_t index, std::uint8_t value) {
    rtc->WriteByte(R::kIndexPort, index);
    rtc->WriteByte(R::kDataPort, value);
  }
  std::array<std::uint8_t, 7> Clock() {
    return {Read(R::kSeconds),    Read(R::kMinutes), Read(R::kHours), Read(R::kDayOfWeek),
            Read(R::kDayOfMonth), Read(R::kMonth),   Read(R::kYear)};
  }
};

TEST_F(CmosRtcTest, ClockRegistersInEachDataAndHourMode) {
  struct Case {
    std::uint8_t statusB;
    std::array<std::uint8_t, 7> clock;  // seconds, minutes, hours, weekday, day, month, year
  };
  const Case cases[] = {
      {R::k24Hour, {0x58, 0x59, 0x23, 5, 0x29, 0x02, 0x24}},
      {R::k24Hour | R::kBinary, {58, 59, 23, 5, 29, 2, 24}},
      {0, {0x58, 0x59, R::kPm | 0x11, 5, 0x29, 0x02, 0x24}},
      {R::kBinary, {58, 59, R::kPm | 11, 5, 29, 2, 24}},
  };
  for (const Case& c : cases) {
    Write(R::kStatusB, c.statusB);
    EXPECT_EQ(Clock(), c.clock) << int{c.statusB};
  }
  EXPECT_EQ(Read(R::kCentury), 0x20);
  EXPECT_EQ(Read(R::kStatusA), R::kBootStatusA);
  EXPECT_EQ(Read(R::kStatusD), R::kValidRamAndTime);
}

TEST_F(CmosRtcTest, ClockCountsDeviceTimeFromTheHostsTime) {
  clock->AdvanceTo(kFirstUpdate - 1ns);
  EXPECT_EQ(Read(R::kSeconds), 0x58);
  clock->AdvanceTo(kFirstUpdate);
  EXPECT_EQ(Read(R::kSeconds), 0x59);
  clock->AdvanceTo(kFirstUpdate + 1s);  // midnight, into 1 March (2024 is a leap year)
  EXPECT_EQ(Clock(), (std::array<std::uint8_t, 7>{0x00, 0x00, 0x00, 6, 0x01, 0x03, 0x24}));
  EXPECT_EQ(rtc->Now(), std::chrono::sys_days{std::chrono::year{2024} / 3 / 1});
  // In 12-hour mode midnight is 12 AM.
  Write(R::kStatusB, 0);
  EXPECT_EQ(Read(R::kHours), 0x12);
}

TEST_F(CmosRtcTest, UpdateInProgressCoversTheTimeBeforeEachUpdate) {
  clock->AdvanceTo(kFirstUpdate - R::kUpdateInProgressTime - 1ns);
  EXPECT_EQ(Read(R::kStatusA) & R::kUpdateInProgress, 0);
  clock->AdvanceTo(kFirstUpdate - R::kUpdateInProgressTime);
  EXPECT_EQ(Read(R::kStatusA) & R::kUpdateInProgress, R::kUpdateInProgress);
  EXPECT_EQ(Read(R::kSeconds), 0x58);
  clock->AdvanceTo(kFirstUpdate);
  EXPECT_EQ(Read(R::kStatusA) & R::kUpdateInProgress, 0);
  EXPECT_EQ(Read(R::kSeconds), 0x59);
}

TEST_F(CmosRtcTest, PeriodicInterruptsComeAtTheRateOverASteppedSecond) {
  struct Case {
    std::uint8_t rate;
    int perSecond;
  };
  const Case cases[] = {{3, 8192}, {4, 4096}, {6, 1024}, {10, 64},
                        {15, 2},   {1, 256},  {2, 128},  {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.rate});
    Write(R::kStatusA, R::kDividerNormal | c.rate);
    Write(R::kStatusB, R::k24Hour | R::kPeriodicEnable);
    Read(R::kStatusC);
    interrupts = 0;
    for (int step = 0; step < 1000; ++step) {
      clock->Advance(1ms);
      ASSERT_LE(clock->PendingTimers(), 1u);  // one timer for the next period, no more
    }
    EXPECT_EQ(interrupts, c.perSecond);
    Write(R::kStatusB, R::k24Hour);
    EXPECT_EQ(clock->PendingTimers(), 0u);  // nothing enabled, nothing scheduled
  }
  EXPECT_EQ(R::PeriodicInterval(3), DeviceTime{122070});
  EXPECT_EQ(R::PeriodicInterval(15), 500ms);
  EXPECT_EQ(R::PeriodicInterval(1), R::PeriodicInterval(8));
  EXPECT_EQ(R::PeriodicInterval(0), DeviceTime{0});
}

TEST_F(CmosRtcTest, RegisterCIsClearedByReadingAndHoldsTheLineUntilThen) {
  clock->Advance(1s);
  // Flags are set with their interrupts disabled, without IRQF.
  EXPECT_EQ(Read(R::kStatusC), R::kPeriodicFlag | R::kUpdateFlag);
  EXPECT_EQ(Read(R::kStatusC), 0);
  readsC = false;
  Write(R::kStatusB, R::k24Hour | R::kPeriodicEnable);
  clock->Advance(1s);
  EXPECT_EQ(interrupts, 1);  // IRQF stays set, so the line never falls for another edge
  EXPECT_EQ(clock->PendingTimers(), 0u);
  // Midnight passed, which the alarm bytes (0 from power on) match.
  EXPECT_EQ(Read(R::kStatusC), R::kIrqFlag | R::kPeriodicFlag | R::kAlarmFlag | R::kUpdateFlag);
  clock->Advance(R::PeriodicInterval(6));
  EXPECT_EQ(interrupts, 2);
}

TEST_F(CmosRtcTest, UpdateEndedAndAlarmInterrupts) {
  Write(R::kStatusB, R::k24Hour | R::kUpdateEnable);
  clock->AdvanceTo(kFirstUpdate + 2s);
  EXPECT_EQ(interrupts, 3);
  // An alarm at second 30 of every hour and minute: once a minute.
  Write(R::kStatusB, R::k24Hour | R::kAlarmEnable);
  Write(R::kHoursAlarm, R::kAlarmAny);
  Write(R::kMinutesAlarm, R::kAlarmAny);
  Write(R::kSecondsAlarm, 0x30);
  interrupts = 0;
  clock->AdvanceTo(kFirstUpdate + 31s - 1ns);  // 23:59:59 + 31 s is 00:00:30
  EXPECT_EQ(interrupts, 0);
  clock->AdvanceTo(kFirstUpdate + 31s);
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(Read(R::kSeconds), 0x30);
  clock->Advance(2min);
  EXPECT_EQ(interrupts, 3);
  // With the interrupt off the flag still shows a match.
  Write(R::kStatusB, R::k24Hour);
  Read(R::kStatusC);
  clock->Advance(1min);
  EXPECT_EQ(Read(R::kStatusC) & R::kAlarmFlag, R::kAlarmFlag);
}

TEST_F(CmosRtcTest, SetStopsTheClockForWritesThatThenCountOn) {
  Write(R::kStatusB, R::k24Hour | R::kUpdateEnable);
  Write(R::kStatusB, R::kSet | R::k24Hour | R::kUpdateEnable);
  EXPECT_EQ(Read(R::kStatusB), R::kSet | R::k24Hour);  // setting SET clears UIE
  Write(R::kHours, 0x12);
  Write(R::kMinutes, 0x34);
  Write(R::kSeconds, 0x56);
  Write(R::kYear, 0x30);
  Write(R::kMonth, 0x07);
  Write(R::kDayOfMonth, 0x15);
  // Refused: not BCD, out of range.
  Write(R::kSeconds, 0x5A);
  Write(R::kMinutes, 0x60);
  Write(R::kHours, 0x24);
  Write(R::kMonth, 0x13);
  clock->Advance(5s);
  // The weekday counter is the chip's own and did not follow the date writes.
  EXPECT_EQ(Clock(), (std::array<std::uint8_t, 7>{0x56, 0x34, 0x12, 5, 0x15, 0x07, 0x30}));
  Write(R::kDayOfWeek, 2);
  EXPECT_EQ(Read(R::kDayOfWeek), 2);
  Write(R::kStatusB, R::k24Hour);
  clock->Advance(1s);
  EXPECT_EQ(Read(R::kSeconds), 0x57);
  EXPECT_EQ(interrupts, 0);
  // A day the month lacks rolls over.
  Write(R::kMonth, 0x02);
  Write(R::kDayOfMonth, 0x30);
  EXPECT_EQ(Read(R::kMonth), 0x03);
  EXPECT_EQ(Read(R::kDayOfMonth), 0x02);
}

TEST_F(CmosRtcTest, DividerResetStopsEverythingAndRestartsHalfASecondLater) {
  Write(R::kStatusB, R::k24Hour | R::kPeriodicEnable);
  Write(R::kStatusA, R::kDividerReset | 6);
  Read(R::kStatusC);
  interrupts = 0;
  clock->Advance(3s);
  EXPECT_EQ(interrupts, 0);
  EXPECT_EQ(Read(R::kSeconds), 0x58);
  EXPECT_EQ(Read(R::kStatusA) & R::kUpdateInProgress, 0);
  const DeviceTime restart = clock->Now();
  Write(R::kStatusA, R::kDividerNormal | 6);
  clock->AdvanceTo(restart + 500ms - 1ns);
  EXPECT_EQ(Read(R::kSeconds), 0x58);
  clock->AdvanceTo(restart + 500ms);
  EXPECT_EQ(Read(R::kSeconds), 0x59);
  EXPECT_EQ(interrupts, 512);  // 1024 Hz over the half second
}

TEST_F(CmosRtcTest, RamIndexAndReadOnlyRegisters) {
  for (std::uint8_t index = R::kRamFirst; index <= R::kRamLast; ++index) {
    Write(index, static_cast<std::uint8_t>(index ^ 0xA5));
  }
  for (std::uint8_t index = R::kRamFirst; index <= R::kRamLast; ++index) {
    ASSERT_EQ(Read(index), index ^ 0xA5) << int{index};
  }
  Write(R::kStatusD, 0x00);
  EXPECT_EQ(Read(R::kStatusD), R::kValidRamAndTime);
  Write(R::kStatusA, 0xFF);  // UIP is read only
  clock->AdvanceTo(kFirstUpdate + 1ms);
  EXPECT_EQ(Read(R::kStatusA), 0x7F);
  EXPECT_FALSE(rtc->NmiDisabled());
  rtc->WriteByte(R::kIndexPort, R::kNmiDisable | 0x40);
  EXPECT_TRUE(rtc->NmiDisabled());
  EXPECT_EQ(rtc->ReadByte(R::kDataPort), 0x40 ^ 0xA5);
  EXPECT_EQ(rtc->ReadByte(R::kIndexPort), 0xFF);  // write only
}

TEST(CmosRtcCreateTest, RefusesMissingPartsAndCancelsItsTimerWhenGone) {
  auto clock = std::make_shared<sim::ManualClock>();
  EXPECT_THROW(CmosRtc(nullptr), std::invalid_argument);
  EXPECT_THROW(CmosRtc(clock, CmosRtc::LocalTimeSource{}), std::invalid_argument);
  auto rtc = std::make_shared<CmosRtc>(clock);  // the host's time
  rtc->WriteByte(R::kIndexPort, R::kStatusB);
  rtc->WriteByte(R::kDataPort, R::k24Hour | R::kPeriodicEnable);
  EXPECT_EQ(clock->PendingTimers(), 1u);
  rtc.reset();
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

}  // namespace
