// SPDX-License-Identifier: MIT
// The component on the simulated PC, end to end: the hook driven by real interrupt sources
// through ports, on a clock the test steps.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "drivers/sim/sim_driver.h"
#include "fixture.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Counts handler calls; a test waits (bounded) for the count it expects.
class Calls {
 public:
  void Hit() {
    {
      std::lock_guard lock(mutex_);
      ++n_;
      if (ack_ != nullptr) {  // a periodic-interrupt handler reads the clock's register C
        ack_->WriteByte(0x70, 0x0C);
        ack_->ReadByte(0x71);
      }
    }
    changed_.notify_all();
  }
  int WaitFor(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return n_ >= n; });
    return n_;
  }
  // Waits a little for calls beyond n that should not come.
  int SettledAt(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 50ms, [&] { return n_ > n; });
    return n_;
  }
  void AckWith(Kelvara::TKelvara* k) { ack_ = k; }
  Kelvara::THWInterrupt Method() { return Kelvara::THWInterrupt::Bind<&Calls::Hit>(this); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int n_ = 0;
  Kelvara::TKelvara* ack_ = nullptr;
};

class SimulatedPcTest : public ComponentTest {
 protected:
  void SetUp() override {
    winapi::InstallDriver("kelvara.vxd", std::make_shared<sim::SimulatedPcDriver>(pc));
    ASSERT_TRUE(k.OpenDriver());
  }
  void Hook(unsigned irq) {
    k.SetIRQNum(irq);
    k.SetOnHardwareInterrupt(calls.Method());
    k.SetIRQ(true);
    ASSERT_TRUE(k.IsIRQSet());
    ASSERT_EQ(calls.WaitFor(1), 1);  // the event starts signalled
  }
  void ProgramCom1() {
    k.WriteByte(0x3FB, 0x80);  // DLAB
    k.WriteByte(0x3F8, 0x01);  // 115200 baud
    k.WriteByte(0x3F9, 0x00);
    k.WriteByte(0x3FB, 0x03);  // 8N1
    k.WriteByte(0x3FA, 0x00);  // no FIFO
    k.WriteByte(0x3FC, 0x0B);  // DTR, RTS, OUT2
    k.WriteByte(0x3F9, 0x02);  // transmitter-empty interrupt
  }

  // The handler's target outlives the component, whose destructor ends the wait thread.
  Calls calls;
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::SimulatedPc> pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  Probe k{nullptr};
};

TEST_F(SimulatedPcTest, MaskRequestsShowInTheControllersMaskRegister) {
  Hook(4);
  EXPECT_TRUE(k.IsIRQMasked());
  EXPECT_NE(k.ReadByte(0x21) & 0x10, 0);
  k.SetIRQMask(false);
  EXPECT_FALSE(k.IsIRQMasked());
  EXPECT_EQ(k.ReadByte(0x21) & 0x10, 0);
  k.SetIRQ(false);
  EXPECT_NE(k.ReadByte(0x21) & 0x10, 0);
}

TEST_F(SimulatedPcTest, EachByteSentGivesOneInterruptAndAMaskedLineHoldsOne) {
  Hook(4);
  ProgramCom1();
  k.SetIRQMask(false);
  int expected = calls.WaitFor(2);  // enabling the interrupt with THR empty raises one at once
  ASSERT_EQ(expected, 2);
  for (int i = 0; i < 5; ++i) {
    k.WriteByte(0x3F8, static_cast<std::uint8_t>('a' + i));
    ASSERT_EQ(calls.WaitFor(++expected), expected) << "byte " << i;
    clock->Advance(100us);  // one character at 115200 baud takes 86.8 us
  }
  k.SetIRQMask(true);
  for (int i = 0; i < 3; ++i) {
    clock->Advance(100us);
    k.WriteByte(0x3F8, 'x');
  }
  EXPECT_EQ(calls.SettledAt(expected), expected);
  k.SetIRQMask(false);  // the held interrupt arrives
  EXPECT_EQ(calls.WaitFor(expected + 1), expected + 1);
  EXPECT_EQ(calls.SettledAt(expected + 1), expected + 1);
  EXPECT_EQ(Kelvara::dwEvnCnt.load(), static_cast<winapi::DWORD>(expected + 1));
}

TEST_F(SimulatedPcTest, SimulatedInterruptOnTheMaskedLineArrivesOnUnmask) {
  Hook(5);
  k.SimulateIRQ();
  EXPECT_EQ(calls.SettledAt(1), 1);
  k.SetIRQMask(false);
  EXPECT_EQ(calls.WaitFor(2), 2);
}

TEST_F(SimulatedPcTest, ClockPeriodicInterruptAt8192HzIsSeenEveryTime) {
  Probe ack(nullptr);  // the handler's own component: the test thread uses k meanwhile
  ASSERT_TRUE(ack.OpenDriver());
  calls.AckWith(&ack);
  Hook(8);
  k.WriteByte(0x70, 0x0A);
  k.WriteByte(0x71, 0x23);  // divider on, rate 3: 8192 Hz
  k.WriteByte(0x70, 0x0B);
  k.WriteByte(0x71, 0x42);  // periodic interrupt enabled, 24-hour mode
  k.WriteByte(0x70, 0x0C);
  k.ReadByte(0x71);
  k.SetIRQMask(false);
  const auto period = std::chrono::nanoseconds(1'000'000'000 / 8192);
  for (int i = 1; i <= 200; ++i) {
    clock->Advance(period);
    ASSERT_EQ(calls.WaitFor(1 + i), 1 + i) << "period " << i;
  }
  k.SetIRQ(false);
}

TEST_F(SimulatedPcTest, ClosingTheDriverReleasesItsHookInTheSimulator) {
  Hook(3);
  k.CloseDriver();
  Probe other(nullptr);
  ASSERT_TRUE(other.OpenDriver());
  other.SetIRQNum(3);
  other.SetIRQ(true);  // the line is free again
  EXPECT_TRUE(other.IsIRQSet());
}

}  // namespace
