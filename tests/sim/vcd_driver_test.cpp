// SPDX-License-Identifier: MIT
// The driver scope of a recording: the component's requests as events with their code, port and
// value, and the hooked event's life, signalled by the interrupts and consumed by the wait
// thread, counted against the controller's deliveries and dwEvnCnt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/sim/sim_driver.h"
#include "drivers/sim/vcd_recorder.h"
#include "kelvara/driver_protocol.h"
#include "kelvara/kelvara.h"
#include "support/vcd_reader.h"
#include "winapi/device_io.h"

namespace {

using namespace std::chrono_literals;
using sim::DeviceTime;
using U = sim::Uart16550;

// Handler calls, which a test waits for (bounded); the first call can be held until released,
// so that interrupts come while the wait thread is busy.
class Calls {
 public:
  void Hit() {
    std::unique_lock lock(mutex_);
    ++n_;
    changed_.notify_all();
    if (n_ == 1) changed_.wait_for(lock, 20s, [&] { return !holdFirst_; });
  }
  int WaitFor(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return n_ >= n; });
    return n_;
  }
  void HoldFirst(bool hold) {
    std::lock_guard lock(mutex_);
    holdFirst_ = hold;
    changed_.notify_all();
  }
  Kelvara::THWInterrupt Method() { return Kelvara::THWInterrupt::Bind<&Calls::Hit>(this); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int n_ = 0;
  bool holdFirst_ = false;
};

class VcdDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::InstallDriver("kelvara.vxd", std::make_shared<sim::SimulatedPcDriver>(pc));
    path = (std::filesystem::temp_directory_path() /
            ("kelvara_driver_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".vcd"))
               .string();
  }
  void TearDown() override {
    winapi::RemoveAllDrivers();
    std::filesystem::remove(path);
  }
  std::shared_ptr<sim::VcdRecorder> Start() {
    return sim::VcdRecorder::Start(pc, path, {"today", "kelvara test", "driver"});
  }

  std::shared_ptr<sim::ManualClock> clock =
      std::make_shared<sim::ManualClock>(DeviceTime{1'000'000});
  std::shared_ptr<sim::SimulatedPc> pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  std::string path;
};

TEST_F(VcdDriverTest, EachRequestFiresWithItsCodePortAndValue) {
  pc->Diagnostic().WriteByte(0x80, 0x3C);
  struct Case {
    std::uint32_t code;
    std::uint32_t port;
    std::uint32_t value;  // written, or what the read finds
  };
  const Case cases[] = {
      {Kelvara::rqWriteByte, 0x80, 0x55},
      {Kelvara::rqReadByte, 0x80, 0x55},
      {Kelvara::rqWriteByte, U::kCom1Base + U::kScratch, 0xA7},
      {Kelvara::rqReadByte, U::kCom1Base + U::kScratch, 0xA7},
      {Kelvara::rqReadWord, 0x2E0, 0xFFFF},  // open bus
  };
  auto recorder = Start();
  std::vector<std::int64_t> times;
  {
    Kelvara::TKelvara k(nullptr);
    ASSERT_TRUE(k.OpenDriver());
    for (const Case& c : cases) {
      clock->Advance(1us);
      times.push_back(clock->Now().count());
      switch (c.code) {
        case Kelvara::rqWriteByte:
          k.WriteByte(static_cast<std::uint16_t>(c.port), static_cast<std::uint8_t>(c.value));
          break;
        case Kelvara::rqReadByte:
          EXPECT_EQ(k.ReadByte(static_cast<std::uint16_t>(c.port)), c.value);
          break;
        default:
          EXPECT_EQ(k.ReadWord(static_cast<std::uint16_t>(c.port)), c.value);
          break;
      }
    }
  }
  clock->Advance(1us);
  ASSERT_TRUE(recorder->Stop());
  const vcdtest::Dump dump = vcdtest::ParseVcdFile(path);
  EXPECT_EQ(dump.At("pc.driver.request").type, "event");
  EXPECT_EQ(dump.Triggers("pc.driver.request"), times);
  // A real reads back at a time as its last change at or before it.
  auto at = [&](const char* name, std::int64_t t) {
    std::string value;
    for (const vcdtest::Change& change : dump.At(std::string("pc.driver.") + name).changes) {
      if (change.time <= t) value = change.value;
    }
    return std::stod(value);
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(at("request_code", times[i]), cases[i].code);
    EXPECT_EQ(at("request_port", times[i]), cases[i].port);
    EXPECT_EQ(at("request_value", times[i]), cases[i].value);
  }
}

// Three runs: the wait thread takes each interrupt before the next; or it is held in the handler
// while two come, which merge in the auto-reset event (two pulses on the line, one rise of
// event_signalled, one wait); or the last interrupt's signal is left to the release, whose
// last wait still takes and counts it.
TEST_F(VcdDriverTest, WaitsOfTheHookEventEqualDwEvnCntAndPulsesTheDeliveries) {
  enum class Run { OneAtATime, Merged, LeftAtRelease };
  for (const Run run : {Run::OneAtATime, Run::Merged, Run::LeftAtRelease}) {
    SCOPED_TRACE(run == Run::Merged          ? "two interrupts during the handler"
                 : run == Run::LeftAtRelease ? "the last signal left to the release"
                                             : "one interrupt at a time");
    if (run != Run::OneAtATime) {
      TearDown();
      clock = std::make_shared<sim::ManualClock>(DeviceTime{1'000'000});
      pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
      SetUp();
    }
    const bool merge = run == Run::Merged;
    constexpr int kInterrupts = 2;
    Calls calls;
    calls.HoldFirst(merge);
    auto recorder = Start();
    const std::uint16_t ier = U::kCom1Base + U::kInterruptEnable;
    std::vector<std::int64_t> pulses;
    unsigned counted = 0;
    {
      Kelvara::TKelvara k(nullptr);
      ASSERT_TRUE(k.OpenDriver());
      k.SetIRQNum(U::kCom1Irq);
      k.SetOnHardwareInterrupt(calls.Method());
      k.SetIRQ(true);
      ASSERT_TRUE(k.IsIRQSet());
      ASSERT_EQ(calls.WaitFor(1), 1);  // the event starts signalled
      k.WriteByte(U::kCom1Base + U::kModemControl, U::kMcrOut2);
      k.SetIRQMask(false);
      for (int i = 0; i < kInterrupts; ++i) {
        clock->Advance(10us);
        pulses.push_back(clock->Now().count());
        k.WriteByte(ier, U::kIerTransmitterEmpty);  // THR empty: interrupts at once
        clock->Advance(10us);
        k.WriteByte(ier, 0);
        const bool last = i + 1 == kInterrupts;
        if (run == Run::OneAtATime || (run == Run::LeftAtRelease && !last)) {
          ASSERT_EQ(calls.WaitFor(2 + i), 2 + i);
        }
      }
      calls.HoldFirst(false);
      const int expectedCalls = merge ? 2 : 1 + kInterrupts;
      if (run != Run::LeftAtRelease) {
        ASSERT_EQ(calls.WaitFor(expectedCalls), expectedCalls);
      }
      clock->Advance(10us);
      k.SetIRQ(false);  // ends the wait thread
      counted = Kelvara::dwEvnCnt.load();
      if (run == Run::LeftAtRelease) {
        // Taken by the last wait if the thread was waiting at the release; a thread still
        // returning from the handler then ends without it, and the signal stays in the event.
        EXPECT_GE(counted, static_cast<unsigned>(expectedCalls - 1));
        EXPECT_LE(counted, static_cast<unsigned>(expectedCalls));
      } else {
        EXPECT_EQ(counted, static_cast<unsigned>(expectedCalls));
      }
    }
    ASSERT_TRUE(recorder->Stop());

    const vcdtest::Dump dump = vcdtest::ParseVcdFile(path);
    EXPECT_EQ(dump.Edges("pc.pic.IRQ4", '1'), pulses);
    EXPECT_EQ(pc->Pic().Delivered(U::kCom1Irq), pulses.size());
    const std::vector<std::int64_t> waits = dump.Triggers("pc.driver.event_consumed");
    EXPECT_EQ(waits.size(), counted);
    const std::vector<std::int64_t> rises = dump.Edges("pc.driver.event_signalled", '1');
    const std::vector<std::int64_t> falls = dump.Edges("pc.driver.event_signalled", '0');
    EXPECT_EQ(dump.At("pc.driver.event_signalled").changes.front().value, "0") << "before the hook";
    // Risen at the hook (the event starts signalled), then at each interrupt that found it clear;
    // each wait took the signal and let it fall. A signal no wait took leaves it high.
    const bool leftOver = dump.At("pc.driver.event_signalled").changes.back().value == "1";
    EXPECT_EQ(leftOver, run == Run::LeftAtRelease && counted < 1 + kInterrupts);
    ASSERT_EQ(rises.size(), counted + (leftOver ? 1 : 0));
    ASSERT_EQ(falls.size(), counted);
    EXPECT_EQ(falls, waits);
    for (std::size_t i = 0; i < rises.size(); ++i) {
      if (i > 0) {
        EXPECT_EQ(rises[i], pulses[i - 1]);
      }
      if (i < falls.size()) {
        EXPECT_LE(rises[i], falls[i]);
      }
    }
    if (merge) {
      EXPECT_GE(falls.back(), pulses.back()) << "one wait after both interrupts";
    }
  }
}

}  // namespace
