// SPDX-License-Identifier: MIT
// The simulator driver's interrupt requests, end to end: hook, mask, simulate and release, with
// real platform events signalled by the PC's devices.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "drivers/sim/sim_driver.h"
#include "kelvara/driver_protocol.h"
#include "winapi/device_io.h"
#include "winapi/events.h"
#include "winapi/modules.h"

namespace {

using namespace std::chrono_literals;
using Kelvara::TBlock;
using winapi::DWORD;
using U = sim::Uart16550;
using R = sim::CmosRtc;

constexpr DWORD kMasterMaskPort = sim::Pic8259::kMasterData;
constexpr DWORD kSlaveMaskPort = sim::Pic8259::kSlaveData;

// An auto-reset event, unsignalled, and the driver-side handle a driver is given for it.
struct Event {
  winapi::HANDLE handle = winapi::CreateEventA(nullptr, winapi::FALSE, winapi::FALSE, nullptr);
  DWORD vxd = winapi::OpenVxDHandle(handle);
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { winapi::CloseHandle(handle); }
  // Takes one signal, if there is one; several signals before a wait collapse into one.
  bool Signalled() { return winapi::WaitForSingleObject(handle, 0) == winapi::WAIT_OBJECT_0; }
};

// One open driver instance.
class Instance {
 public:
  explicit Instance(sim::SimulatedPcDriver& driver) : file_(driver.Open(winapi::CREATE_NEW, 0)) {}

  bool Send(DWORD code, const TBlock* in, DWORD inSize, TBlock* out, DWORD outSize) {
    DWORD returned = 0;
    return file_->Control(code, in, inSize, out, outSize, returned);
  }
  DWORD Request(DWORD code, TBlock in) {
    TBlock out{0xDEAD, 0xBEEF};
    EXPECT_TRUE(Send(code, &in, 8, &out, 8));
    EXPECT_EQ(out.Field2, 0u);
    return out.Field1;
  }
  DWORD Hook(DWORD irq, DWORD vxd) { return Request(Kelvara::rqSetIRQ, {irq, vxd}); }
  DWORD Release() { return Request(Kelvara::rqSetIRQ, {0, 0}); }
  DWORD Unmask() { return Request(Kelvara::rqSetIRQMask, {1, 0}); }
  DWORD Mask() { return Request(Kelvara::rqSetIRQMask, {0, 0}); }
  void Simulate() { EXPECT_TRUE(Send(Kelvara::rqSimulateIRQ, nullptr, 0, nullptr, 0)); }
  DWORD In(DWORD port) { return Request(Kelvara::rqReadByte, {port, 0}) & 0xFF; }
  void Out(DWORD port, DWORD value) {
    TBlock in{port, value};
    EXPECT_TRUE(Send(Kelvara::rqWriteByte, &in, 8, nullptr, 0));
  }
  void Close() { file_->Close(); }
  void Destroy() { file_.reset(); }

 private:
  std::unique_ptr<winapi::DeviceFile> file_;
};

class SimInterruptTest : public ::testing::Test {
 protected:
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::SimulatedPc> pc =
      sim::SimulatedPc::Builder()
          .WithClock(clock)
          .WithLocalTime(
              [] { return std::chrono::sys_days{std::chrono::year{2024} / 6 / 15} + 12h; })
          .Build();
  sim::SimulatedPcDriver driver{pc};
  Instance a{driver};
  Event event;

  bool MaskBit(DWORD line) {
    const DWORD port = line < 8 ? kMasterMaskPort : kSlaveMaskPort;
    return (a.In(port) & (1u << (line & 7))) != 0;
  }
  // COM1 at 115200 bits per second, 8N1, OUT2 set, transmitter-empty interrupts on.
  void ProgramCom1() {
    const DWORD base = U::kCom1Base;
    a.Out(base + U::kLineControl, U::kLcrDlab | U::kLcr8Bits);
    a.Out(base + U::kData, 1);
    a.Out(base + U::kInterruptEnable, 0);
    a.Out(base + U::kLineControl, U::kLcr8Bits);
    a.Out(base + U::kModemControl, U::kMcrOut2);
    a.Out(base + U::kInterruptEnable, U::kIerTransmitterEmpty);
  }
};

TEST_F(SimInterruptTest, HookRepliesOneOnlyForLinesThreeToFifteenWithARealEvent) {
  struct Case {
    DWORD irq;
    DWORD vxd;
    DWORD reply;
  };
  const DWORD vxd = event.vxd;
  const Case cases[] = {
      {3, vxd, 1},          {4, vxd, 1}, {8, vxd, 1},          {15, vxd, 1},
      {0, vxd, 0},          {1, vxd, 0}, {2, vxd, 0},          {16, vxd, 0},
      {0xFFFFFFFF, vxd, 0}, {4, 0, 0},   {4, event.handle, 0}, {4, vxd + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.irq << " " << c.vxd);
    EXPECT_EQ(a.Hook(c.irq, c.vxd), c.reply);
    if (c.reply != 0) {
      EXPECT_TRUE(MaskBit(c.irq));  // a new hook starts masked
    }
    EXPECT_EQ(a.Release(), 0u);
    EXPECT_EQ(pc->Pic().Masks(), 0xFFFB);  // released lines are masked again
  }
  EXPECT_EQ(a.Release(), 0u);  // releasing with nothing hooked
}

TEST_F(SimInterruptTest, MaskRequestsShowAtTheControllersPorts) {
  EXPECT_EQ(a.Unmask(), 0u);     // no hook: nothing to unmask
  a.Out(kMasterMaskPort, 0x00);  // a program unmasked every line at the ports
  a.Out(kSlaveMaskPort, 0x00);
  for (DWORD line : {5u, 10u}) {
    SCOPED_TRACE(line);
    ASSERT_EQ(a.Hook(line, event.vxd), 1u);
    EXPECT_TRUE(MaskBit(line));  // the hook starts masked all the same
    EXPECT_EQ(a.Unmask(), 1u);
    EXPECT_FALSE(MaskBit(line));
    EXPECT_EQ(a.Unmask(), 1u);
    EXPECT_EQ(a.Mask(), 0u);
    EXPECT_TRUE(MaskBit(line));
    EXPECT_EQ(a.Mask(), 0u);
    // Field 1 is 0 or 1; anything else fails and leaves the reply and the mask alone.
    TBlock in{2, 0};
    TBlock out{7, 7};
    EXPECT_FALSE(a.Send(Kelvara::rqSetIRQMask, &in, 8, &out, 8));
    EXPECT_EQ(out, (TBlock{7, 7}));
    EXPECT_TRUE(MaskBit(line));
    a.Unmask();
    a.Release();
    EXPECT_TRUE(MaskBit(line));
    EXPECT_EQ(a.Unmask(), 0u);
  }
  EXPECT_FALSE(event.Signalled());
}

TEST_F(SimInterruptTest, SimulateOnAMaskedLineIsHeldOnceAndDeliveredOnUnmask) {
  a.Simulate();  // no hook: nothing happens
  ASSERT_EQ(a.Hook(5, event.vxd), 1u);
  a.Simulate();
  a.Simulate();
  EXPECT_FALSE(event.Signalled());
  EXPECT_EQ(pc->Pic().Requests() & 0x20, 0x20);
  EXPECT_EQ(a.Unmask(), 1u);
  EXPECT_TRUE(event.Signalled());
  EXPECT_FALSE(event.Signalled());  // the two collapsed into one request
  EXPECT_EQ(pc->Pic().Delivered(5), 1u);
  a.Simulate();  // unmasked: taken at once
  EXPECT_TRUE(event.Signalled());
  a.Release();
  a.Simulate();
  EXPECT_FALSE(event.Signalled());
}

TEST_F(SimInterruptTest, EachUartByteSignalsOnceAndAMaskedLineHoldsOne) {
  ASSERT_EQ(a.Hook(U::kCom1Irq, event.vxd), 1u);
  ASSERT_EQ(a.Unmask(), 1u);
  ProgramCom1();
  EXPECT_TRUE(event.Signalled());  // enabling the interrupt with THR empty
  const sim::DeviceTime c = pc->Com1().CharacterTime();
  const std::vector<std::uint8_t> bytes{'k', 'e', 'l', 'v', 'a', 'r', 'a'};
  for (std::uint8_t b : bytes) {
    a.Out(U::kCom1Base, b);
    EXPECT_TRUE(event.Signalled()) << b;
    EXPECT_FALSE(event.Signalled()) << b;
    clock->Advance(c);
  }
  EXPECT_EQ(pc->Com1().TakeTransmitted(), bytes);
  EXPECT_EQ(pc->Pic().Delivered(U::kCom1Irq), bytes.size() + 1);

  EXPECT_EQ(a.Mask(), 0u);
  for (int i = 0; i < 3; ++i) {
    a.Out(U::kCom1Base, '.');
    clock->Advance(c);
  }
  EXPECT_FALSE(event.Signalled());
  EXPECT_EQ(a.Unmask(), 1u);
  EXPECT_TRUE(event.Signalled());
  EXPECT_FALSE(event.Signalled());
  EXPECT_EQ(pc->Pic().Delivered(U::kCom1Irq), bytes.size() + 2);
}

TEST_F(SimInterruptTest, ReleaseAndCloseUnhookAndOneInstanceOwnsALine) {
  Instance b{driver};
  Event other;
  ASSERT_EQ(a.Hook(4, event.vxd), 1u);
  EXPECT_EQ(b.Hook(4, other.vxd), 0u);  // a has it
  EXPECT_EQ(b.Hook(3, other.vxd), 1u);
  b.Unmask();
  a.Unmask();
  pc->Pic().Raise(3);
  pc->Pic().Raise(4);
  pc->Pic().Deliver();
  EXPECT_TRUE(event.Signalled());
  EXPECT_TRUE(other.Signalled());
  EXPECT_EQ(a.Release(), 0u);
  EXPECT_EQ(b.Hook(4, other.vxd), 1u);  // replaces b's hook on 3
  EXPECT_TRUE(MaskBit(3));
  EXPECT_EQ(a.Hook(3, event.vxd), 1u);
  b.Close();  // closing releases
  EXPECT_TRUE(MaskBit(4));
  pc->Pic().SetMasked(4, false);
  pc->Pic().Raise(4);
  pc->Pic().Deliver();
  EXPECT_FALSE(other.Signalled());
  Instance c{driver};
  EXPECT_EQ(c.Hook(4, other.vxd), 1u);
  c.Destroy();  // so does destroying an instance that was never closed
  EXPECT_EQ(a.Hook(4, event.vxd), 1u);
  // A refused hook request releases the hook it would have replaced.
  EXPECT_EQ(a.Hook(0, event.vxd), 0u);
  Instance d{driver};
  EXPECT_EQ(d.Hook(4, other.vxd), 1u);
}

struct LengthCase {
  DWORD code;
  DWORD inSize;
  DWORD outSize;
};

TEST_F(SimInterruptTest, InterruptRequestsWithOtherLengthsFailAndChangeNothing) {
  ASSERT_EQ(a.Hook(4, event.vxd), 1u);
  a.Unmask();
  const LengthCase cases[] = {
      {Kelvara::rqSetIRQ, 8, 0},      {Kelvara::rqSetIRQ, 0, 8},
      {Kelvara::rqSetIRQ, 4, 8},      {Kelvara::rqSetIRQ, 8, 16},
      {Kelvara::rqSetIRQMask, 8, 4},  {Kelvara::rqSetIRQMask, 0, 0},
      {Kelvara::rqSetIRQMask, 16, 8}, {Kelvara::rqSimulateIRQ, 8, 0},
      {Kelvara::rqSimulateIRQ, 0, 8}, {Kelvara::rqSimulateIRQ, 8, 8},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << " " << c.inSize << " " << c.outSize);
    // A release, a mask or a simulated interrupt, each of which would show, had it got through.
    const TBlock in[2]{};
    TBlock out[2];
    std::memset(out, 0xAB, sizeof out);
    EXPECT_FALSE(a.Send(c.code, in, c.inSize, out, c.outSize));
    unsigned char bytes[sizeof out];
    std::memcpy(bytes, out, sizeof out);
    for (unsigned char byte : bytes) ASSERT_EQ(byte, 0xAB);
    EXPECT_FALSE(event.Signalled());
    ASSERT_FALSE(MaskBit(4));  // still hooked and unmasked
  }
  // Missing buffers of the right lengths fail too.
  TBlock block{0, 0};
  EXPECT_FALSE(a.Send(Kelvara::rqSetIRQ, nullptr, 8, &block, 8));
  EXPECT_FALSE(a.Send(Kelvara::rqSetIRQMask, &block, 8, nullptr, 8));
  EXPECT_FALSE(MaskBit(4));
  EXPECT_EQ(a.Unmask(), 1u);
  a.Simulate();
  EXPECT_TRUE(event.Signalled());
}

// A wait thread on another thread reads register C through the driver for each signal, as an
// application's IRQ 8 handler does, while this thread drives device time: the interrupt is
// delivered here and the event wakes the other thread.
TEST_F(SimInterruptTest, RtcPeriodicInterruptsReachAWaitThreadThatReadsRegisterC) {
  constexpr int kInterrupts = 200;
  ASSERT_EQ(a.Hook(R::kIrq, event.vxd), 1u);
  ASSERT_EQ(a.Unmask(), 1u);
  Instance app{driver};
  const winapi::HANDLE served =
      winapi::CreateEventA(nullptr, winapi::FALSE, winapi::FALSE, nullptr);
  std::vector<DWORD> statusC;
  std::thread waiter([&] {
    for (int i = 0; i < kInterrupts; ++i) {
      if (winapi::WaitForSingleObject(event.handle, 10000) != winapi::WAIT_OBJECT_0) return;
      app.Out(R::kIndexPort, R::kStatusC);
      statusC.push_back(app.In(R::kDataPort));
      winapi::SetEvent(served);
    }
  });
  a.Out(R::kIndexPort, R::kStatusB);
  a.Out(R::kDataPort, R::k24Hour | R::kPeriodicEnable);
  a.Out(R::kIndexPort, R::kStatusC);
  a.In(R::kDataPort);
  const sim::DeviceTime period = R::PeriodicInterval(R::kBootStatusA & R::kRateMask);
  int servedCount = 0;
  for (int i = 0; i < kInterrupts; ++i) {
    clock->Advance(period);
    if (winapi::WaitForSingleObject(served, 10000) != winapi::WAIT_OBJECT_0) break;
    ++servedCount;
  }
  waiter.join();
  winapi::CloseHandle(served);
  EXPECT_EQ(servedCount, kInterrupts);
  ASSERT_EQ(statusC.size(), static_cast<std::size_t>(kInterrupts));
  for (DWORD c : statusC) {
    ASSERT_EQ(c & (R::kIrqFlag | R::kPeriodicFlag), R::kIrqFlag | R::kPeriodicFlag);
  }
  EXPECT_EQ(a.Release(), 0u);
}

}  // namespace
