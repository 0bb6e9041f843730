// SPDX-License-Identifier: MIT
#include "drivers/sim/vcd_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/sim/parallel_printer.h"
#include "drivers/sim/simulated_pc.h"
#include "support/vcd_reader.h"

namespace {

using namespace std::chrono_literals;
using sim::DeviceTime;
using sim::Pit8254;
using sim::SystemControlPort;
using sim::Uart16550;

constexpr std::uint8_t kChannel2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3

class VcdRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<sim::ManualClock>(DeviceTime{5'000'000});
    pc_ = sim::SimulatedPc::Builder().WithClock(clock_).Build();
    path_ = (std::filesystem::temp_directory_path() /
             ("kelvara_vcd_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".vcd"))
                .string();
  }
  void TearDown() override { std::filesystem::remove(path_); }

  std::shared_ptr<sim::VcdRecorder> Start() {
    return sim::VcdRecorder::Start(pc_, path_, {"today", "kelvara test", "a recorder test"});
  }
  void Out(std::uint16_t port, std::uint8_t value) { pc_->Bus().WriteByte(port, value); }

  std::shared_ptr<sim::ManualClock> clock_;
  std::shared_ptr<sim::SimulatedPc> pc_;
  std::string path_;
};

TEST_F(VcdRecorderTest, DeclaresEachDevicesLinesInItsScopeFromTheStartTime) {
  auto recorder = Start();
  clock_->Advance(1ms);
  ASSERT_TRUE(recorder->Stop());
  const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
  EXPECT_EQ(dump.version, "kelvara test");
  EXPECT_EQ(dump.comment, "a recorder test");
  EXPECT_EQ(dump.startTime, 5'000'000);
  EXPECT_EQ(dump.endTime, 6'000'000);
  for (const char* path : {"pc.pic.IRQ0",        "pc.pic.IRQ3",       "pc.pic.IRQ4",
                           "pc.pic.IRQ7",        "pc.pic.IRQ8",       "pc.pit.OUT0",
                           "pc.pit.OUT2",        "pc.port61.GATE2",   "pc.port61.SPEAKER_DATA",
                           "pc.port61.SPEAKER",  "pc.com1.com1_INTR", "pc.com1.com1_OUT2",
                           "pc.com1.com1_IRQ",   "pc.com1.com1_TX",   "pc.com1.com1_RX",
                           "pc.com2.com2_IRQ",   "pc.com2.com2_TX",   "pc.rtc.rtc_IRQ",
                           "pc.rtc.rtc_PF",      "pc.pic.MASK0",      "pc.pic.MASK15",
                           "pc.pic.MASTER_INTR", "pc.pic.SLAVE_INTR", "pc.lpt1.lpt1_IRQ"}) {
    const vcdtest::Variable* v = dump.Find(path);
    ASSERT_NE(v, nullptr) << path;
    EXPECT_EQ(v->width, 1U) << path;
    ASSERT_FALSE(v->changes.empty()) << path;
    EXPECT_NE(v->changes[0].value, "x") << path << ": every line has a level at the start";
  }
}

// The system timer runs from power on at its boot divisor; its edges, derived lazily, are the
// timer's own edges, and IRQ0 follows them.
TEST_F(VcdRecorderTest, WritesTheSystemTimersEdgesAtTheTimersTimes) {
  auto recorder = Start();
  clock_->Advance(200ms);
  ASSERT_TRUE(recorder->Stop());
  const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
  const std::vector<std::int64_t> rises = dump.Edges("pc.pit.OUT0", '1');
  ASSERT_GE(rises.size(), 3U);
  // Boot divisor 65536 at 1193181.67 Hz: 54925.4 us per period.
  const double period = 65536.0 / Pit8254::kInputClockHz * 1e9;
  for (std::size_t i = 1; i < rises.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(rises[i] - rises[i - 1]), period,
                1.0 / Pit8254::kInputClockHz * 1e9);
  }
  EXPECT_EQ(dump.Edges("pc.pic.IRQ0", '1'), rises);
}

TEST_F(VcdRecorderTest, SpeakerEdgesGiveTheTonesFrequencyAndItsOnTimeItsDuration) {
  struct Case {
    std::uint16_t divisor;
    DeviceTime duration;
  };
  for (const Case c : {Case{1193, 50ms}, Case{2712, 30ms}, Case{100, 5ms}}) {
    SetUp();
    auto recorder = Start();
    clock_->Advance(1ms);
    Out(Pit8254::kControlPort, kChannel2SquareWave);
    Out(Pit8254::kCounter2Port, static_cast<std::uint8_t>(c.divisor & 0xFF));
    Out(Pit8254::kCounter2Port, static_cast<std::uint8_t>(c.divisor >> 8));
    const DeviceTime on = clock_->Now();
    Out(SystemControlPort::kPort, SystemControlPort::kTimer2Gate | SystemControlPort::kSpeakerData);
    clock_->Advance(c.duration);
    Out(SystemControlPort::kPort, 0);
    const DeviceTime off = clock_->Now();
    clock_->Advance(2ms);
    ASSERT_TRUE(recorder->Stop());

    const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
    const std::vector<std::int64_t> rises = dump.Edges("pc.port61.SPEAKER", '1');
    const std::vector<std::int64_t> falls = dump.Edges("pc.port61.SPEAKER", '0');
    ASSERT_GE(rises.size(), 3U) << c.divisor;
    const double tick = 1e9 / Pit8254::kInputClockHz;
    const double measured =
        static_cast<double>(rises.back() - rises.front()) / static_cast<double>(rises.size() - 1);
    EXPECT_NEAR(measured, c.divisor * tick, tick) << c.divisor;
    // On from the gate write to the off write, within one period.
    EXPECT_GE(rises.front(), on.count());
    EXPECT_LE(rises.front() - on.count(), static_cast<std::int64_t>(c.divisor * tick) + 1);
    ASSERT_FALSE(falls.empty());
    EXPECT_LE(falls.back(), off.count());
    EXPECT_EQ(dump.At("pc.port61.SPEAKER").changes.back().value, "0");
    EXPECT_NEAR(static_cast<double>(falls.back() - rises.front()),
                static_cast<double>(c.duration.count()), c.divisor * tick)
        << c.divisor;
    TearDown();
  }
}

// Each transmitter-empty interrupt is one pulse on the controller's input. Enabling the
// interrupt while THR is empty interrupts at once, so enabled before the first byte it gives one
// pulse more than the bytes; enabled after the first byte went into the shift register (as the
// tool's irq command does), one a byte.
TEST_F(VcdRecorderTest, IrqPulsesAtTheControllerEqualTheInterruptsTheUartRaised) {
  constexpr unsigned kBytes = 3;
  struct Case {
    bool enableBeforeFirstByte;
    std::size_t pulses;
  };
  for (const Case c : {Case{true, kBytes + 1}, Case{false, kBytes}}) {
    SCOPED_TRACE(c.enableBeforeFirstByte ? "enabled before the first byte" : "enabled after it");
    SetUp();
    pc_->Pic().SetMasked(Uart16550::kCom1Irq, false);
    auto recorder = Start();
    const std::uint16_t base = Uart16550::kCom1Base;
    Out(base + Uart16550::kModemControl, Uart16550::kMcrOut2);
    if (c.enableBeforeFirstByte)
      Out(base + Uart16550::kInterruptEnable, Uart16550::kIerTransmitterEmpty);
    for (unsigned i = 0; i < kBytes; ++i) {
      Out(base + Uart16550::kData, static_cast<std::uint8_t>('a' + i));
      if (i == 0 && !c.enableBeforeFirstByte) {
        Out(base + Uart16550::kInterruptEnable, Uart16550::kIerTransmitterEmpty);
      }
      (void)pc_->Bus().ReadByte(base + Uart16550::kInterruptId);  // acknowledges THRE
      clock_->Advance(2ms);
    }
    ASSERT_TRUE(recorder->Stop());
    const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
    const std::size_t pulses = dump.Edges("pc.pic.IRQ4", '1').size();
    EXPECT_EQ(pulses, c.pulses);
    EXPECT_EQ(pulses, pc_->Pic().Delivered(Uart16550::kCom1Irq));
    EXPECT_EQ(dump.Edges("pc.com1.com1_IRQ", '1').size(), pulses);
    EXPECT_EQ(dump.Edges("pc.com1.com1_OUT2", '1').size(), 1U);
    TearDown();
  }
}

// The mask bits are the chips' IMRs: each OCW1 write moves exactly the bits it changes, at the
// device time of the write.
TEST_F(VcdRecorderTest, MaskBitsChangeAtTheDeviceTimeOfEachOcw1Write) {
  using sim::Pic8259;
  struct Write {
    std::uint16_t port;
    std::uint8_t value;
  };
  const Write writes[] = {
      {Pic8259::kMasterData, 0xEB},  // unmask line 4
      {Pic8259::kSlaveData, 0xFE},   // unmask line 8
      {Pic8259::kMasterData, 0xFF},  // mask everything on the master, the cascade too
      {Pic8259::kSlaveData, 0x7E},   // unmask line 15
  };
  auto recorder = Start();
  const DeviceTime start = clock_->Now();
  std::vector<std::int64_t> times;
  for (const Write& w : writes) {
    clock_->Advance(1ms);
    times.push_back(clock_->Now().count());
    Out(w.port, w.value);
  }
  clock_->Advance(1ms);
  ASSERT_TRUE(recorder->Stop());
  const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
  // Each line's expected history: its boot level, then each write's bit where it differs.
  unsigned imr[2] = {Pic8259::kBootMasterMask, Pic8259::kBootSlaveMask};
  std::vector<std::vector<vcdtest::Change>> expected(Pic8259::kLines);
  for (unsigned line = 0; line < Pic8259::kLines; ++line) {
    expected[line].push_back({start.count(), ((imr[line / 8] >> (line % 8)) & 1) != 0 ? "1" : "0"});
  }
  for (std::size_t i = 0; i < std::size(writes); ++i) {
    const unsigned chip = writes[i].port == Pic8259::kMasterData ? 0 : 1;
    for (unsigned bit = 0; bit < 8; ++bit) {
      const bool before = ((imr[chip] >> bit) & 1) != 0;
      const bool after = ((writes[i].value >> bit) & 1) != 0;
      if (before != after) expected[chip * 8 + bit].push_back({times[i], after ? "1" : "0"});
    }
    imr[chip] = writes[i].value;
  }
  for (unsigned line = 0; line < Pic8259::kLines; ++line) {
    const auto& changes = dump.At("pc.pic.MASK" + std::to_string(line)).changes;
    ASSERT_EQ(changes.size(), expected[line].size()) << "MASK" << line;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].time, expected[line][i].time) << "MASK" << line << " change " << i;
      EXPECT_EQ(changes[i].value, expected[line][i].value) << "MASK" << line << " change " << i;
    }
  }
  EXPECT_EQ(pc_->Pic().Masks(), imr[0] | (imr[1] << 8));
}

// INTR is high while a chip has an unmasked request that outranks what is in service, and falls
// at the acknowledge that takes it. The model takes a request at once, so INTR stays high only
// while something holds the acknowledge back: the cascade masked at the master, a handler of a
// lower line still running.
TEST_F(VcdRecorderTest, IntrIsHighWhileAnUnmaskedRequestWaitsAndFallsAtTheAcknowledge) {
  using sim::Pic8259;
  sim::Pic8259& pic = pc_->Pic();
  constexpr unsigned kSlaveLine = 10, kLowLine = 5, kHighLine = 3;
  constexpr DeviceTime kHandlerTime = 10us;
  ASSERT_TRUE(pic.Attach(kLowLine, [&] {
    pic.Raise(kHighLine);  // outranks line 5, waits for its end of interrupt
    clock_->Advance(kHandlerTime);
  }));
  auto recorder = Start();
  clock_->Advance(1ms);
  Out(Pic8259::kMasterData, 0xFF);  // the cascade masked
  Out(Pic8259::kSlaveData, 0xFB);   // line 10 unmasked
  const DeviceTime slaveRequest = clock_->Now();
  pic.Raise(kSlaveLine);
  pic.Deliver();
  clock_->Advance(1ms);
  const DeviceTime cascadeOpen = clock_->Now();
  Out(Pic8259::kMasterData, 0xFB);  // taken at once
  clock_->Advance(1ms);
  const DeviceTime lowRequest = clock_->Now();
  pic.SetMasked(kHighLine, false);
  pic.Raise(kLowLine);
  pic.SetMasked(kLowLine, false);  // line 5's handler runs and raises line 3
  clock_->Advance(1ms);
  ASSERT_TRUE(recorder->Stop());

  const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
  using Times = std::vector<std::int64_t>;
  EXPECT_EQ(dump.Edges("pc.pic.SLAVE_INTR", '1'), (Times{slaveRequest.count()}));
  EXPECT_EQ(dump.Edges("pc.pic.SLAVE_INTR", '0'), (Times{cascadeOpen.count()}));
  const std::int64_t handlerEnd = (lowRequest + kHandlerTime).count();
  // Up and taken at the cascade's unmask, up and taken for line 5, up again for line 3 while 5
  // runs, taken at 5's end.
  EXPECT_EQ(dump.Edges("pc.pic.MASTER_INTR", '1'),
            (Times{cascadeOpen.count(), lowRequest.count(), lowRequest.count()}));
  EXPECT_EQ(dump.Edges("pc.pic.MASTER_INTR", '0'),
            (Times{cascadeOpen.count(), lowRequest.count(), handlerEnd}));
  EXPECT_EQ(dump.At("pc.pic.MASTER_INTR").changes.front().value, "0");
  EXPECT_EQ(pic.Delivered(kSlaveLine), 1U);
  EXPECT_EQ(pic.Delivered(kHighLine), 1U);
  EXPECT_EQ(pic.Requests() & ~1U, 0U) << "nothing waits but the system timer, masked from boot";
  EXPECT_TRUE(pic.Detach(kLowLine));
}

// The clock's periodic flag at 8192 Hz: with the interrupt on, a handler that reads register C
// clears it at each tick; with it off, no timer runs, and the flag still rises at its tick and
// falls at the read that finds it.
TEST_F(VcdRecorderTest, PeriodicFlagRisesAtEachTickAndFallsAtTheReadOfRegisterC) {
  using R = sim::CmosRtc;
  constexpr std::uint8_t kRate8192 = 3;
  constexpr int kTicks = 20;
  auto readC = [this] {
    Out(R::kIndexPort, R::kStatusC);
    return pc_->Bus().ReadByte(R::kDataPort);
  };
  const std::size_t boardTimers = clock_->PendingTimers();
  ASSERT_TRUE(pc_->Pic().Attach(R::kIrq, [&] { readC(); }));
  pc_->Pic().SetMasked(R::kIrq, false);
  Out(R::kIndexPort, R::kStatusA);
  Out(R::kDataPort, R::kDividerNormal | kRate8192);
  auto recorder = Start();
  Out(R::kIndexPort, R::kStatusB);
  Out(R::kDataPort, R::k24Hour | R::kPeriodicEnable);
  readC();
  const DeviceTime enabled = clock_->Now();
  clock_->Advance(R::PeriodicInterval(kRate8192) * kTicks);
  Out(R::kIndexPort, R::kStatusB);
  Out(R::kDataPort, R::k24Hour);
  readC();
  const DeviceTime disabled = clock_->Now();
  clock_->Advance(1ms);
  const DeviceTime polled = clock_->Now();
  EXPECT_EQ(readC() & R::kPeriodicFlag, R::kPeriodicFlag);
  clock_->Advance(1ms);
  ASSERT_TRUE(recorder->Stop());

  const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
  std::vector<std::int64_t> rises = dump.Edges("pc.rtc.rtc_PF", '1');
  const std::vector<std::int64_t> falls = dump.Edges("pc.rtc.rtc_PF", '0');
  // Each tick while the interrupt is on, the tick the poll finds, and the next one after it.
  ASSERT_EQ(rises.size(), static_cast<std::size_t>(kTicks) + 2);
  ASSERT_EQ(falls.size(), static_cast<std::size_t>(kTicks) + 1);
  const std::int64_t afterPoll = rises.back();
  rises.pop_back();
  const std::int64_t unread = rises.back();
  rises.pop_back();
  // 4 ticks of the 32768 Hz base: 122070.3125 ns, each rise on the first nanosecond of its tick.
  const double period = 1e9 / 8192;
  EXPECT_GT(rises.front(), enabled.count());
  EXPECT_LE(static_cast<double>(rises.front() - enabled.count()), period + 1);
  for (std::size_t i = 0; i < rises.size(); ++i) {
    if (i > 0) {
      EXPECT_NEAR(static_cast<double>(rises[i] - rises[i - 1]), period, 1.0) << i;
    }
    EXPECT_EQ(falls[i], rises[i]) << "the handler reads register C at the tick";
  }
  EXPECT_EQ(dump.Edges("pc.rtc.rtc_IRQ", '1'), rises);
  EXPECT_EQ(dump.Edges("pc.pic.IRQ8", '1'), rises);
  // Interrupt off: the first tick after the last read sets the flag, the poll clears it, and the
  // next tick sets it again, with no timer run for either.
  EXPECT_GT(unread, disabled.count());
  EXPECT_LE(static_cast<double>(unread - disabled.count()), period + 1);
  EXPECT_EQ(falls.back(), polled.count());
  EXPECT_GT(afterPoll, polled.count());
  EXPECT_LE(static_cast<double>(afterPoll - polled.count()), period + 1);
  EXPECT_EQ(clock_->PendingTimers(), boardTimers) << "no clock timer waits for the flag";
  EXPECT_TRUE(pc_->Pic().Detach(R::kIrq));
}

// Printing with the printer model: per byte, the data on D0-D7, the strobe pulse, BUSY high from
// the strobe's fall, nACK low from the printer's busy time after the strobe's rise for its
// acknowledge time, and BUSY falling as nACK rises.
TEST_F(VcdRecorderTest, PrintingShowsEachBytesStrobeBusyAndAcknowledgeInOrder) {
  using P = sim::ParallelPort;
  constexpr std::uint8_t kIdle = P::kControlInit | P::kControlSelectIn;
  constexpr DeviceTime kStrobeWidth = 1us;
  const sim::PrinterTiming timing{};
  const std::string printed = path_ + ".prn";
  std::string error;
  auto printer = sim::ParallelPrinter::Create(printed, error, timing);
  ASSERT_TRUE(printer) << error;
  pc_->Lpt1().Attach(printer);
  auto recorder = Start();
  const std::uint8_t bytes[] = {0x41, 0x5A, 0x0F};
  struct Times {
    std::int64_t data, strobe, release;
  };
  std::vector<Times> times;
  for (std::uint8_t byte : bytes) {
    clock_->Advance(3us);
    Times t{};
    t.data = clock_->Now().count();
    Out(P::kLpt1Base + P::kData, byte);
    clock_->Advance(1us);
    t.strobe = clock_->Now().count();
    Out(P::kLpt1Base + P::kControl, kIdle | P::kControlStrobe);
    clock_->Advance(kStrobeWidth);
    t.release = clock_->Now().count();
    Out(P::kLpt1Base + P::kControl, kIdle);
    clock_->Advance(timing.busy + timing.ack + 5us);
    times.push_back(t);
  }
  ASSERT_TRUE(recorder->Stop());
  pc_->Lpt1().Detach();
  EXPECT_EQ(printer->BytesPrinted(), std::size(bytes));
  printer.reset();
  std::filesystem::remove(printed);

  const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
  using Edges = std::vector<std::int64_t>;
  Edges strobeFalls, strobeRises, busyRises, ackFalls, ackRises;
  for (const Times& t : times) {
    strobeFalls.push_back(t.strobe);
    strobeRises.push_back(t.release);
    busyRises.push_back(t.strobe);
    ackFalls.push_back(t.release + timing.busy.count());
    ackRises.push_back(t.release + (timing.busy + timing.ack).count());
  }
  EXPECT_EQ(dump.Edges("pc.lpt1.lpt1_nSTROBE", '0'), strobeFalls);
  EXPECT_EQ(dump.Edges("pc.lpt1.lpt1_nSTROBE", '1'), strobeRises);
  EXPECT_EQ(dump.Edges("pc.lpt1.lpt1_BUSY", '1'), busyRises);
  EXPECT_EQ(dump.Edges("pc.lpt1.lpt1_BUSY", '0'), ackRises) << "ready again as nACK rises";
  EXPECT_EQ(dump.Edges("pc.lpt1.lpt1_nACK", '0'), ackFalls);
  EXPECT_EQ(dump.Edges("pc.lpt1.lpt1_nACK", '1'), ackRises);
  EXPECT_EQ(dump.At("pc.lpt1.lpt1_BUSY").changes.front().value, "0")
      << "a printer ready at the start";
  // The byte stands on D0-D7 from its write through its strobe.
  for (std::size_t i = 0; i < times.size(); ++i) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      std::string level;
      for (const vcdtest::Change& c : dump.At("pc.lpt1.lpt1_D" + std::to_string(bit)).changes) {
        if (c.time <= times[i].release) level = c.value;
      }
      EXPECT_EQ(level, ((bytes[i] >> bit) & 1U) != 0 ? "1" : "0") << "byte " << i << " bit " << bit;
    }
  }
  // The lines nobody moved keep their levels: the printer on line with paper, the port's.
  for (const char* still : {"pc.lpt1.lpt1_SELECT", "pc.lpt1.lpt1_nERROR", "pc.lpt1.lpt1_nINIT",
                            "pc.lpt1.lpt1_nAUTOFD"}) {
    EXPECT_EQ(dump.At(still).changes.size(), 1U) << still;
    EXPECT_EQ(dump.At(still).changes.front().value, "1") << still;
  }
  EXPECT_EQ(dump.At("pc.lpt1.lpt1_PAPER_OUT").changes.front().value, "0");
  EXPECT_EQ(dump.At("pc.lpt1.lpt1_nSELECTIN").changes.front().value, "0");
}

// Two lines whose changes the test reports at the device times it chooses, in any order: as
// threads on a clock that runs by itself do, each reading the time and reporting a little later.
class LateReporter final : public sim::PortDevice,
                           public std::enable_shared_from_this<LateReporter> {
 public:
  std::uint8_t ReadByte(std::uint16_t) override { return 0xFF; }
  void WriteByte(std::uint16_t, std::uint8_t) override {}
  void Set(sim::Wire& wire, DeviceTime at, bool level) {
    wire.Set(at, level);
    wire.NotifyUnlocked();
  }
  std::shared_ptr<sim::Signal> Pin(sim::Wire& wire) { return {shared_from_this(), &wire}; }

  sim::Wire first{"FIRST"};
  sim::Wire second{"SECOND"};
};

TEST_F(VcdRecorderTest, ChangesReportedOutOfOrderAreWrittenAtTheirOwnDeviceTimes) {
  sim::SimulatedPc::Builder builder;
  builder.WithClock(clock_);
  auto late = std::make_shared<LateReporter>();
  constexpr std::uint16_t kFreePort = 0x2E8;
  builder.AddDevice("late", late, {{kFreePort, kFreePort}},
                    {{5, late->Pin(late->first)}, {10, late->Pin(late->second)}});
  pc_ = builder.Build();
  auto recorder = Start();
  const DeviceTime start = clock_->Now();
  // The second line's change is heard first; the first line's two, earlier, after it.
  late->Set(late->second, start + 2ms, true);
  late->Set(late->first, start + 1ms, true);
  late->Set(late->first, start + 1500us, false);
  // Far later changes move the recorder past its window, so the early ones are written.
  late->Set(late->second, start + 300ms, false);
  late->Set(late->first, start + 299ms, true);
  ASSERT_TRUE(recorder->Stop());

  const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
  const auto ns = [](DeviceTime t) { return static_cast<std::int64_t>(t.count()); };
  EXPECT_EQ(dump.Edges("pc.late.late_FIRST", '1'),
            (std::vector<std::int64_t>{ns(start + 1ms), ns(start + 299ms)}));
  EXPECT_EQ(dump.Edges("pc.late.late_FIRST", '0'), (std::vector<std::int64_t>{ns(start + 1500us)}));
  EXPECT_EQ(dump.Edges("pc.late.late_SECOND", '1'), (std::vector<std::int64_t>{ns(start + 2ms)}));
  EXPECT_EQ(dump.Edges("pc.late.late_SECOND", '0'), (std::vector<std::int64_t>{ns(start + 300ms)}));
}

// A device of the test's own that publishes two pins: LED, set by each write to its port, and
// CLK, a square wave it computes from device time (high in the odd halves of each period).
class BlinkDevice final : public sim::PortDevice, public std::enable_shared_from_this<BlinkDevice> {
 public:
  static constexpr DeviceTime kHalfPeriod = 250us;

  explicit BlinkDevice(std::shared_ptr<sim::DeviceClock> clock) : clock_(std::move(clock)) {}
  std::uint8_t ReadByte(std::uint16_t) override { return led_.Level() ? 1 : 0; }
  void WriteByte(std::uint16_t, std::uint8_t value) override {
    led_.Set(clock_->Now(), value != 0);
    led_.NotifyUnlocked();
  }
  std::vector<sim::DevicePin> Pins() override {
    return {{"LED", {shared_from_this(), &led_}}, {"CLK", {shared_from_this(), &clockOut_}}};
  }
  std::shared_ptr<sim::Signal> Led() { return {shared_from_this(), &led_}; }

 private:
  class SquareWave final : public sim::Signal {
   public:
    SquareWave() : Signal("CLK", Kind::Computed) {}
    bool LevelAt(DeviceTime t) const override { return (t / kHalfPeriod) % 2 == 1; }
    std::optional<DeviceTime> NextEdgeAfter(DeviceTime t) const override {
      return (t / kHalfPeriod + 1) * kHalfPeriod;
    }
  };

  std::shared_ptr<sim::DeviceClock> clock_;
  sim::Wire led_{"LED"};
  SquareWave clockOut_;
};

// Nothing in the recorder knows the device: what it publishes is recorded in its scope, a set
// line at its writes and a computed one edge by edge; its interrupt line reaches the pic's.
TEST_F(VcdRecorderTest, RecordsThePinsADeviceAddedWithTheBuilderPublishes) {
  sim::SimulatedPc::Builder builder;
  builder.WithClock(clock_);
  auto blink = std::make_shared<BlinkDevice>(builder.Clock());
  constexpr std::uint16_t kFreePort = 0x2E8;
  builder.AddDevice("blink", blink, {{kFreePort, kFreePort}}, {{5, blink->Led()}});
  pc_ = builder.Build();
  auto recorder = Start();
  const DeviceTime start = clock_->Now();
  clock_->Advance(100us);
  Out(kFreePort, 1);
  const DeviceTime on = clock_->Now();
  clock_->Advance(1ms);
  Out(kFreePort, 0);
  const DeviceTime off = clock_->Now();
  clock_->Advance(200us);
  const DeviceTime end = clock_->Now();
  ASSERT_TRUE(recorder->Stop());

  const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
  using Times = std::vector<std::int64_t>;
  EXPECT_EQ(dump.Edges("pc.blink.blink_LED", '1'), (Times{on.count()}));
  EXPECT_EQ(dump.Edges("pc.blink.blink_LED", '0'), (Times{off.count()}));
  EXPECT_EQ(dump.Edges("pc.pic.IRQ5", '1'), (Times{on.count()}));
  Times rises, falls;
  for (DeviceTime t = (start / BlinkDevice::kHalfPeriod + 1) * BlinkDevice::kHalfPeriod; t <= end;
       t += BlinkDevice::kHalfPeriod) {
    ((t / BlinkDevice::kHalfPeriod) % 2 == 1 ? rises : falls).push_back(t.count());
  }
  ASSERT_GE(rises.size(), 2U);
  EXPECT_EQ(dump.Edges("pc.blink.blink_CLK", '1'), rises);
  EXPECT_EQ(dump.Edges("pc.blink.blink_CLK", '0'), falls);
}

TEST_F(VcdRecorderTest, RefusesAPathItCannotWrite) {
  EXPECT_THROW(sim::VcdRecorder::Start(pc_, "/nonexistent-dir/run.vcd", {}), std::runtime_error);
}

TEST_F(VcdRecorderTest, StopsOnceAndIgnoresLaterChanges) {
  auto recorder = Start();
  clock_->Advance(1ms);
  ASSERT_TRUE(recorder->Stop());
  const auto size = std::filesystem::file_size(path_);
  Out(SystemControlPort::kPort, SystemControlPort::kSpeakerData);
  clock_->Advance(100ms);
  EXPECT_TRUE(recorder->Stop());
  recorder.reset();
  EXPECT_EQ(std::filesystem::file_size(path_), size);
  EXPECT_NO_THROW(vcdtest::ParseVcdFile(path_));
}

}  // namespace
