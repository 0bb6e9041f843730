// SPDX-License-Identifier: MIT
// The signal seam: wires, the timer's outputs, the edge follower and the board's wiring.
#include "drivers/sim/signal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/sim/edge_follower.h"
#include "drivers/sim/pit8254.h"
#include "drivers/sim/simulated_pc.h"

namespace {

using namespace std::chrono_literals;
using sim::DeviceTime;
using sim::Pit8254;
using sim::Signal;

// Logs every notice with the level the signal answers at that moment.
class Probe final : public sim::SignalObserver {
 public:
  struct Notice {
    char kind;  // 'b'efore, 'c'hanged, 'u'nlocked
    DeviceTime at;
    bool level;
    bool operator==(const Notice&) const = default;
  };
  std::vector<Notice> notices;

  void BeforeChange(const Signal& s, DeviceTime at) override {
    notices.push_back({'b', at, s.LevelAt(at)});
  }
  void Changed(const Signal& s, DeviceTime at) override {
    notices.push_back({'c', at, s.LevelAt(at)});
  }
  void Unlocked(const Signal& s) override {
    notices.push_back({'u', DeviceTime{-1}, s.LevelAt({})});
  }
};

TEST(WireTest, TellsBeforeAndAfterEachChangeAndNothingWhenTheLevelStays) {
  auto wire = std::make_shared<sim::Wire>("INTR");
  auto a = std::make_shared<Probe>();
  auto b = std::make_shared<Probe>();
  wire->Subscribe(a);
  wire->Subscribe(b);
  EXPECT_TRUE(wire->Set(5ns, true));
  EXPECT_FALSE(wire->Set(6ns, true));
  wire->NotifyUnlocked();
  EXPECT_TRUE(wire->Set(7ns, false));
  const std::vector<Probe::Notice> expected{{'b', 5ns, false},
                                            {'c', 5ns, true},
                                            {'u', DeviceTime{-1}, true},
                                            {'b', 7ns, true},
                                            {'c', 7ns, false}};
  EXPECT_EQ(a->notices, expected);
  EXPECT_EQ(b->notices, expected);
  EXPECT_EQ(wire->NextEdgeAfter(0ns), std::nullopt);
  EXPECT_EQ(wire->Name(), "INTR");

  // An observer that left, or has gone away, is told nothing more.
  wire->Unsubscribe(a.get());
  b.reset();
  wire->Set(8ns, true);
  EXPECT_EQ(a->notices.size(), expected.size());
}

// A timer on a manual clock, its OUT0 followed edge by edge.
class TimerOutTest : public ::testing::Test {
 protected:
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<Pit8254> pit = std::make_shared<Pit8254>(clock);

  void Program(int channel, std::uint8_t mode, std::uint16_t count) {
    pit->WriteByte(Pit8254::kControlPort,
                   static_cast<std::uint8_t>((channel << 6) | 0x30 | (mode << 1)));
    const auto port = static_cast<std::uint16_t>(Pit8254::kCounter0Port + channel);
    pit->WriteByte(port, static_cast<std::uint8_t>(count & 0xFF));
    pit->WriteByte(port, static_cast<std::uint8_t>(count >> 8));
  }
};

TEST_F(TimerOutTest, EveryObserverHearsBeforeAndAfterAReprogramming) {
  auto out = pit->OutSignal(0);
  EXPECT_EQ(out->Name(), "OUT0");
  auto a = std::make_shared<Probe>();
  auto b = std::make_shared<Probe>();
  out->Subscribe(a);
  out->Subscribe(b);
  auto other = std::make_shared<Probe>();
  pit->OutSignal(1)->Subscribe(other);

  clock->Advance(1ms);
  // A mode 0 control word drops OUT; before it the channel still runs its boot square wave.
  pit->WriteByte(Pit8254::kControlPort, 0x30);
  for (const auto& probe : {a, b}) {
    ASSERT_EQ(probe->notices.size(), 3u);
    EXPECT_EQ(probe->notices[0].kind, 'b');
    EXPECT_TRUE(probe->notices[0].level);  // the square wave's first half, 65536 edges long
    EXPECT_EQ(probe->notices[1].kind, 'c');
    EXPECT_FALSE(probe->notices[1].level);
    EXPECT_EQ(probe->notices[2].kind, 'u');
  }
  EXPECT_TRUE(other->notices.empty());  // channel 1 was not touched
  EXPECT_THROW(pit->OutSignal(3), std::out_of_range);
}

TEST_F(TimerOutTest, TheFollowerMatchesOutAtEveryEdgeAndAfterEveryReprogramming) {
  auto follower = sim::EdgeFollower::Follow(clock, pit->OutSignal(0), "IRQ0");
  auto output = follower->Output();
  auto probe = std::make_shared<Probe>();
  output->Subscribe(probe);

  Program(0, 2, 1193);  // rate generator, about 1 kHz: low for one clock each period
  const auto start = clock->Now();
  std::int64_t rising = 0;
  for (int step = 0; step < 5000; ++step) {
    clock->Advance(3us);
    ASSERT_EQ(output->LevelAt(clock->Now()), pit->Out(0)) << "at " << clock->Now().count();
  }
  for (const auto& n : probe->notices) {
    if (n.kind == 'c' && n.level) ++rising;
  }
  // Each period ends with one low clock and OUT rises again: one rising edge per 1193 clocks.
  const std::int64_t periods = (Pit8254::TicksAt(clock->Now()) - Pit8254::TicksAt(start)) / 1193;
  EXPECT_LE(std::abs(rising - periods), 1)
      << rising << " rising edges in " << periods << " periods";
  // Every change came at the exact device time of a clock edge.
  for (const auto& n : probe->notices) {
    if (n.kind == 'c') {
      EXPECT_EQ(Pit8254::TickTime(Pit8254::TicksAt(n.at)), n.at);
    }
  }

  Program(0, 0, 100);  // one shot: low now, high after 100 clocks, and then no more edges
  EXPECT_FALSE(output->LevelAt(clock->Now()));
  clock->Advance(Pit8254::TickTime(102));
  EXPECT_TRUE(output->LevelAt(clock->Now()));
  EXPECT_EQ(pit->OutSignal(0)->NextEdgeAfter(clock->Now()), std::nullopt);
}

// The standard board, on a manual clock.
class BoardTest : public ::testing::Test {
 protected:
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::SimulatedPc> pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
};

TEST_F(BoardTest, TheSystemTimerRaisesIrq0OnEachRisingEdgeOfOut0) {
  // Masked at power on: the first rising edge leaves one request pending in IRR.
  clock->Advance(100ms);
  EXPECT_EQ(pc->Pic().Requests() & 0x01, 0x01);
  EXPECT_EQ(pc->Pic().Delivered(0), 0u);

  // Unmasked (as an operating system does through port 0x21), the pending request is taken,
  // then one interrupt per period: 65536 clocks at power on, 18.2 a second.
  pc->Bus().WriteByte(sim::Pic8259::kMasterData, sim::Pic8259::kBootMasterMask & ~0x01);
  EXPECT_EQ(pc->Pic().Delivered(0), 1u);
  const std::int64_t from = Pit8254::TicksAt(clock->Now());
  clock->Advance(10s);
  const std::int64_t periods = (Pit8254::TicksAt(clock->Now()) - 1) / 65536 - (from - 1) / 65536;
  EXPECT_EQ(pc->Pic().Delivered(0), 1u + static_cast<std::uint64_t>(periods));

  // Reprogrammed to 1 kHz, it interrupts a thousand times a second (1193 clocks a period).
  pc->Bus().WriteByte(Pit8254::kControlPort, 0x34);
  pc->Bus().WriteByte(Pit8254::kCounter0Port, 1193 & 0xFF);
  pc->Bus().WriteByte(Pit8254::kCounter0Port, 1193 >> 8);
  const std::uint64_t before = pc->Pic().Delivered(0);
  clock->Advance(1s);
  EXPECT_NEAR(static_cast<double>(pc->Pic().Delivered(0) - before), 1193182.0 / 1193, 1.0);
}

TEST_F(BoardTest, Port61DrivesGate2AndReadsOut2ThroughItsLines) {
  auto gate = std::make_shared<Probe>();
  pc->ControlPort().Gate2()->Subscribe(gate);
  pc->Bus().WriteByte(sim::SystemControlPort::kPort, sim::SystemControlPort::kTimer2Gate);
  EXPECT_TRUE(pc->Pit().Gate(2));
  ASSERT_EQ(gate->notices.size(), 3u);
  EXPECT_EQ(gate->notices[1], (Probe::Notice{'c', clock->Now(), true}));
  pc->Bus().WriteByte(sim::SystemControlPort::kPort, 0);
  EXPECT_FALSE(pc->Pit().Gate(2));
  // Channel 2 in mode 3 with its gate low holds OUT high, and bit 5 shows it.
  EXPECT_NE(pc->Bus().ReadByte(sim::SystemControlPort::kPort) & sim::SystemControlPort::kTimer2Out,
            0);
}

// Logs which observer heard a Changed notice, in one list shared by several observers.
class OrderProbe final : public sim::SignalObserver {
 public:
  OrderProbe(std::vector<std::string>& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  void Changed(const Signal&, DeviceTime) override { log_.push_back(tag_); }

 private:
  std::vector<std::string>& log_;
  const std::string tag_;
};

// SPEAKER is OUT2 while port 0x61 enables it, with OUT2's edges, and nothing while it does not.
// Whoever follows SPEAKER_DATA as well hears its change before SPEAKER's, though it subscribed
// after the board's gate.
TEST_F(BoardTest, SpeakerIsOut2AndSpeakerDataWithOut2sEdgesAfterItsInputsNotices) {
  auto speaker = pc->SpeakerLine();
  auto out2 = pc->Pit().OutSignal(Pit8254::kSpeakerChannel);
  EXPECT_EQ(speaker->Name(), "SPEAKER");
  EXPECT_TRUE(speaker->Computed());
  std::vector<std::string> log;
  auto data = std::make_shared<OrderProbe>(log, "SPEAKER_DATA");
  auto gate = std::make_shared<OrderProbe>(log, "SPEAKER");
  pc->ControlPort().SpeakerData()->Subscribe(data);
  speaker->Subscribe(gate);

  // Mode 3 with divisor 1000, the gate and the speaker on.
  pc->Bus().WriteByte(Pit8254::kControlPort, 0xB6);
  pc->Bus().WriteByte(Pit8254::kCounter2Port, 1000 & 0xFF);
  pc->Bus().WriteByte(Pit8254::kCounter2Port, 1000 >> 8);
  log.clear();
  pc->Bus().WriteByte(sim::SystemControlPort::kPort,
                      sim::SystemControlPort::kTimer2Gate | sim::SystemControlPort::kSpeakerData);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "SPEAKER") << "GATE2 restarts OUT2 first";
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"SPEAKER_DATA", "SPEAKER"}));

  DeviceTime t = clock->Now();
  for (int edge = 0; edge < 4; ++edge) {
    const std::optional<DeviceTime> next = speaker->NextEdgeAfter(t);
    ASSERT_TRUE(next);
    EXPECT_EQ(next, out2->NextEdgeAfter(t));
    EXPECT_EQ(speaker->LevelAt(*next), out2->LevelAt(*next));
    t = *next;
  }
  pc->Bus().WriteByte(sim::SystemControlPort::kPort, sim::SystemControlPort::kTimer2Gate);
  EXPECT_TRUE(out2->NextEdgeAfter(clock->Now()));
  EXPECT_EQ(speaker->NextEdgeAfter(clock->Now()), std::nullopt);
  EXPECT_FALSE(speaker->LevelAt(clock->Now()));

  EXPECT_THROW(sim::AndGate::Join("X", pc->ControlPort().SpeakerData(), out2),
               std::invalid_argument);
}

// A device of a test's own: one port, one line that follows what is written to it.
class LatchDevice final : public sim::PortDevice, public std::enable_shared_from_this<LatchDevice> {
 public:
  explicit LatchDevice(std::shared_ptr<sim::DeviceClock> clock) : clock_(std::move(clock)) {}
  std::uint8_t ReadByte(std::uint16_t) override { return irq_.Level() ? 1 : 0; }
  void WriteByte(std::uint16_t, std::uint8_t value) override {
    irq_.Set(clock_->Now(), value != 0);
    irq_.NotifyUnlocked();
  }
  std::shared_ptr<Signal> Irq() { return {shared_from_this(), &irq_}; }

 private:
  std::shared_ptr<sim::DeviceClock> clock_;
  sim::Wire irq_{"IRQ"};
};

TEST(BuilderTest, AddsADeviceWithItsPortsAndItsLines) {
  sim::SimulatedPc::Builder builder;
  auto clock = std::make_shared<sim::ManualClock>();
  builder.WithClock(clock);
  auto latch = std::make_shared<LatchDevice>(builder.Clock());
  constexpr std::uint16_t kPort = 0x2E8;  // where a COM4 would be: free here
  builder.AddDevice("latch", latch, {{kPort, kPort}}, {{5, latch->Irq()}});
  auto pc = builder.Build();

  EXPECT_EQ(pc->Device("latch"), latch);
  EXPECT_EQ(pc->Devices().back().name, "latch");
  EXPECT_TRUE(pc->Device("com1"));
  int taken = 0;
  ASSERT_TRUE(pc->Pic().Attach(5, [&taken] { ++taken; }));
  pc->Pic().SetMasked(5, false);
  pc->Bus().WriteByte(kPort, 1);
  EXPECT_EQ(pc->Bus().ReadByte(kPort), 1);
  EXPECT_EQ(taken, 1);
  pc->Bus().WriteByte(kPort, 1);  // the line stays high: no new edge
  pc->Bus().WriteByte(kPort, 0);
  pc->Bus().WriteByte(kPort, 1);
  EXPECT_EQ(taken, 2);
  pc->Pic().Detach(5);
}

TEST(BuilderTest, RefusesLinesThatCannotBeWiredAndNamesThatClash) {
  struct Case {
    const char* what;
    std::string name;
    unsigned line;
  };
  const std::vector<Case> cases{{"the cascade", "a", 2},      {"out of range", "b", 16},
                                {"COM1's line", "c", 4},      {"the timer's line", "d", 0},
                                {"a name in use", "com1", 7}, {"no name", "", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimulatedPc::Builder builder;
    builder.WithClock(std::make_shared<sim::ManualClock>());
    auto latch = std::make_shared<LatchDevice>(builder.Clock());
    builder.AddDevice(c.name, latch, {{0x2E8, 0x2E8}}, {{c.line, latch->Irq()}});
    EXPECT_THROW(builder.Build(), std::invalid_argument);
  }
  sim::SimulatedPc::Builder builder;
  builder.Clock();
  EXPECT_THROW(builder.WithClock(std::make_shared<sim::ManualClock>()), std::logic_error);
}

}  // namespace
