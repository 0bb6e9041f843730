// SPDX-License-Identifier: MIT
#include "drivers/sim/pit8254.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/sim/simulated_pc.h"

namespace {

using sim::DeviceTime;
using sim::Pit8254;
using namespace std::chrono_literals;

constexpr std::uint16_t kData2 = Pit8254::kCounter2Port;
constexpr std::uint16_t kControl = Pit8254::kControlPort;
constexpr std::uint16_t kPortB = sim::SystemControlPort::kPort;
constexpr std::uint8_t kGate2 = sim::SystemControlPort::kTimer2Gate;
constexpr std::uint8_t kOut2 = sim::SystemControlPort::kTimer2Out;

// Channel 2 control words: 10 RW MMM BCD.
constexpr std::uint8_t Channel2(unsigned mode, unsigned access = 3, bool bcd = false) {
  return static_cast<std::uint8_t>(0x80u | (access << 4) | (mode << 1) | (bcd ? 1u : 0u));
}
constexpr std::uint8_t kLatch2 = 0x80;
constexpr std::uint8_t ReadBack(bool count, bool status, unsigned channels) {
  return static_cast<std::uint8_t>(0xC0u | (count ? 0u : 0x20u) | (status ? 0u : 0x10u) |
                                   (channels << 1));
}

// A fresh simulated PC on a manual clock, moved from clock period to clock period. "At tick
// k" means 400 ns into the period that edge k begins (a period lasts 838 ns).
class Machine {
 public:
  static constexpr DeviceTime kInTick{400};

  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::SimulatedPc> pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  Pit8254& pit = pc->Pit();

  void ToTick(std::int64_t k) { clock->AdvanceTo(Pit8254::TickTime(k) + kInTick); }
  std::int64_t Tick() const { return Pit8254::TicksAt(clock->Now()); }

  void Write(std::uint16_t port, std::uint8_t value) { pc->Bus().WriteByte(port, value); }
  std::uint8_t Read(std::uint16_t port) { return pc->Bus().ReadByte(port); }
  void Gate2(bool high) { Write(kPortB, high ? kGate2 : 0); }

  // Programs channel 2 with a control word and a count in low-then-high order.
  void Program2(std::uint8_t control, std::uint16_t count) {
    Write(kControl, control);
    Write(kData2, static_cast<std::uint8_t>(count & 0xFF));
    Write(kData2, static_cast<std::uint8_t>(count >> 8));
  }
  // Channel 2's count through the counter latch command, low byte then high byte.
  std::uint16_t LatchedCount2() {
    Write(kControl, kLatch2);
    std::uint8_t low = Read(kData2);
    return static_cast<std::uint16_t>(low | (Read(kData2) << 8));
  }
  std::uint8_t Status(int channel) {
    Write(kControl, ReadBack(false, true, 1u << channel));
    return Read(static_cast<std::uint16_t>(Pit8254::kCounter0Port + channel));
  }
};

// --- Clock -----------------------------------------------------------------------------------

TEST(Pit8254ClockTest, ConvertsDeviceTimeToClockEdgesExactlyAtAnyDistance) {
  EXPECT_EQ(Pit8254::TicksAt(0ns), 0);
  EXPECT_EQ(Pit8254::TicksAt(1s), 1193181);  // 1,193,181.67 edges a second
  EXPECT_EQ(Pit8254::TicksAt(12s), 14318180);
  EXPECT_EQ(Pit8254::TicksAt(3600s), 4295454000);
  EXPECT_EQ(Pit8254::TicksAt(std::chrono::hours(24 * 365)), 37'628'177'040'000);
  const std::int64_t edges[] = {
      1, 2, 1193181, 1193182, 14318179, 14318180, 14318181, 4295454000, 1'000'000'000'007,
  };
  for (std::int64_t k : edges) {
    DeviceTime t = Pit8254::TickTime(k);
    EXPECT_EQ(Pit8254::TicksAt(t), k) << k;
    EXPECT_EQ(Pit8254::TicksAt(t - 1ns), k - 1) << k;
  }
}

TEST(Pit8254ClockTest, ChannelsStartAsTheBiosLeavesThem) {
  Machine m;
  EXPECT_EQ(m.Status(0), 0xB6);  // OUT high, low-then-high, mode 3, binary
  EXPECT_EQ(m.Status(1), 0x94);  // OUT high, low byte only, mode 2
  EXPECT_EQ(m.Status(2), 0xF6);  // OUT high, null count: nothing written yet
  EXPECT_FALSE(m.pit.Gate(2));
  EXPECT_TRUE(m.pit.Gate(0));
  // Channel 0 divides by 65536 from the first edge: OUT falls after 32768 edges, and an hour
  // later its edges still fall on multiples of 32768 edges from there.
  EXPECT_EQ(m.pit.NextOutEdge(0), Pit8254::TickTime(1 + 32768));
  m.clock->AdvanceTo(3600s);
  std::optional<DeviceTime> edge = m.pit.NextOutEdge(0);
  ASSERT_TRUE(edge);
  EXPECT_EQ((Pit8254::TicksAt(*edge) - 1) % 32768, 0);
  EXPECT_LE(*edge - m.clock->Now(), Pit8254::TickTime(32768));
  // Channel 1's refresh count of 18.
  EXPECT_EQ(m.pit.NextOutEdge(1), Pit8254::TickTime(Pit8254::TicksAt(3600s) / 18 * 18 + 18));
}

// --- Modes -----------------------------------------------------------------------------------

struct ModeCase {
  const char* name;
  std::uint8_t control;
  std::uint16_t count;
  bool gateTriggers;        // modes 1 and 5 start on the gate's rising edge
  const char* out;          // OUT at ticks w, w+1, ... (w: the tick of the write or trigger)
  std::vector<int> counts;  // the count at ticks w+1, w+2, ...
  bool settles;             // OUT stays as it ends
};

TEST(Pit8254ModeTest, EachModeDrivesOutAndCountsEdgeByEdge) {
  // clang-format off
  const ModeCase cases[] = {
      {"0 interrupt on terminal count", Channel2(0), 4, false, "LLLLLHHHH",
       {4, 3, 2, 1, 0, 0xFFFF, 0xFFFE}, true},
      {"1 one-shot", Channel2(1), 3, true, "HLLLHHHH", {3, 2, 1, 0, 0xFFFF}, true},
      {"2 rate generator", Channel2(2), 4, false, "HHHHLHHHLHHHL",
       {4, 3, 2, 1, 4, 3, 2, 1, 4}, false},
      {"3 square wave, even", Channel2(3), 4, false, "HHHLLHHLLHH", {4, 2, 4, 2, 4, 2, 4}, false},
      {"3 square wave, odd", Channel2(3), 5, false, "HHHHLLHHHLLH",
       {4, 2, 0, 4, 2, 4, 2, 0, 4}, false},
      {"4 software strobe", Channel2(4), 3, false, "HHHHLHHH", {3, 2, 1, 0, 0xFFFF}, true},
      {"5 hardware strobe", Channel2(5), 3, true, "HHHHLHHH", {3, 2, 1, 0, 0xFFFF}, true},
      {"6 is mode 2", Channel2(6), 3, false, "HHHLHHLHHL", {3, 2, 1, 3, 2, 1}, false},
      {"7 is mode 3", Channel2(7), 2, false, "HHLHLHL", {2, 2, 2, 2}, false},
  };
  // clang-format on
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    const std::int64_t w = 1000;
    m.ToTick(w);
    if (c.gateTriggers) {
      m.Program2(c.control, c.count);
      m.Gate2(true);
    } else {
      m.Gate2(true);
      m.Program2(c.control, c.count);
    }
    const std::string out = c.out;
    for (std::size_t i = 0; i < out.size(); ++i) {
      m.ToTick(w + static_cast<std::int64_t>(i));
      bool high = out[i] == 'H';
      ASSERT_EQ(m.pit.Out(2), high) << "tick w+" << i;
      ASSERT_EQ((m.Read(kPortB) & kOut2) != 0, high) << "port 0x61 bit 5 at tick w+" << i;
      if (i >= 1 && i <= c.counts.size()) {
        ASSERT_EQ(m.LatchedCount2(), c.counts[i - 1]) << "count at tick w+" << i;
      }
      std::size_t change = i + 1;
      while (change < out.size() && out[change] == out[i]) ++change;
      if (change < out.size()) {
        EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(w + static_cast<std::int64_t>(change)))
            << "next edge seen at tick w+" << i;
      } else if (c.settles) {
        EXPECT_EQ(m.pit.NextOutEdge(2), std::nullopt) << "at tick w+" << i;
      }
    }
  }
}

// A count written while modes 2 and 3 count takes over at the end of the period or half.
TEST(Pit8254ModeTest, NewCountWaitsForTheEndOfThePeriodOrHalf) {
  struct Case {
    const char* name;
    std::uint8_t control;
    std::uint16_t first;
    std::uint16_t second;
    const char* out;  // from tick w; the second count is written at tick w+2
    int nullUntil;    // null count reads 1 until tick w + nullUntil
  };
  const Case cases[] = {
      {"mode 2", Channel2(2), 5, 3, "HHHHHLHHLHHL", 6},
      {"mode 3", Channel2(3), 8, 4, "HHHHHLLHHLLHH", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    const std::int64_t w = 500;
    m.ToTick(w);
    m.Gate2(true);
    m.Program2(c.control, c.first);
    const std::string out = c.out;
    for (std::size_t i = 0; i < out.size(); ++i) {
      m.ToTick(w + static_cast<std::int64_t>(i));
      if (i == 2) {
        m.Write(kData2, static_cast<std::uint8_t>(c.second));
        m.Write(kData2, 0);
      }
      ASSERT_EQ(m.pit.Out(2), out[i] == 'H') << "tick w+" << i;
      if (i >= 2) {
        bool null = (m.Status(2) & 0x40) != 0;
        ASSERT_EQ(null, static_cast<int>(i) < c.nullUntil) << "null count at tick w+" << i;
      }
    }
  }
}

TEST(Pit8254ModeTest, CountOfZeroCounts65536OrTenThousandInBcd) {
  {
    Machine m;  // mode 0: reads 0 once loaded, then wraps; OUT rises after 65536 edges
    m.ToTick(100);
    m.Gate2(true);
    m.Program2(Channel2(0), 0);
    m.ToTick(101);
    EXPECT_EQ(m.LatchedCount2(), 0x0000);
    m.ToTick(102);
    EXPECT_EQ(m.LatchedCount2(), 0xFFFF);
    EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(101 + 65536));
  }
  {
    Machine m;  // mode 3: halves of 32768 edges
    m.ToTick(100);
    m.Gate2(true);
    m.Program2(Channel2(3), 0);
    EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(101 + 32768));
    m.ToTick(101 + 32768);
    EXPECT_FALSE(m.pit.Out(2));
    EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(101 + 65536));
  }
  {
    Machine m;  // BCD mode 2: a period of 10000 edges, counting 0000, 9999, 9998 ...
    m.ToTick(100);
    m.Gate2(true);
    m.Program2(Channel2(2, 3, true), 0);
    m.ToTick(101);
    EXPECT_EQ(m.LatchedCount2(), 0x0000);
    m.ToTick(102);
    EXPECT_EQ(m.LatchedCount2(), 0x9999);
    EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(101 + 9999));
  }
}

TEST(Pit8254ModeTest, BcdCountsInDecimalDigitsAndWrapsAt9999) {
  Machine m;
  m.ToTick(100);
  m.Gate2(true);
  m.Program2(Channel2(0, 3, true), 0x0012);
  const int expected[] = {0x12, 0x11, 0x10, 0x09, 0x08};
  for (int i = 0; i < 5; ++i) {
    m.ToTick(101 + i);
    EXPECT_EQ(m.LatchedCount2(), expected[i]) << i;
  }
  EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(101 + 12));
  m.ToTick(101 + 13);
  EXPECT_EQ(m.LatchedCount2(), 0x9999);
  EXPECT_TRUE(m.pit.Out(2));
  EXPECT_EQ(m.Status(2) & 0x01, 0x01);
}

// --- Gates -----------------------------------------------------------------------------------

TEST(Pit8254GateTest, LowGateHoldsSquareWaveAndRateGeneratorHighAndRisingGateRestarts) {
  for (unsigned mode : {2u, 3u}) {
    SCOPED_TRACE(mode);
    Machine m;
    m.ToTick(100);
    m.Gate2(true);
    m.Program2(Channel2(mode), 4);
    m.ToTick(104);  // mode 2: the count is 1 and OUT low; mode 3: the low half
    ASSERT_FALSE(m.pit.Out(2));
    std::uint16_t held = m.LatchedCount2();
    m.Write(kData2, 6);  // a new count, waiting for the end of the period or half at 105
    m.Write(kData2, 0);
    m.Gate2(false);
    EXPECT_TRUE(m.pit.Out(2));  // at once, not at the next edge
    EXPECT_NE(m.Read(kPortB) & kOut2, 0);
    m.ToTick(150);
    EXPECT_TRUE(m.pit.Out(2));
    EXPECT_EQ(m.LatchedCount2(), held);
    EXPECT_EQ(m.pit.NextOutEdge(2), std::nullopt);
    EXPECT_NE(m.Status(2) & 0x40, 0);  // the new count is still in the count register
    m.Gate2(true);  // loads the new count on the next edge, starting a whole period
    const std::string expected = mode == 2 ? "HHHHHHLHHHHHL" : "HHHHLLLHHHLLL";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      m.ToTick(150 + static_cast<std::int64_t>(i));
      ASSERT_EQ(m.pit.Out(2), expected[i] == 'H') << "tick 150+" << i;
    }
  }
}

TEST(Pit8254GateTest, LowGatePausesModesZeroAndFour) {
  for (unsigned mode : {0u, 4u}) {
    SCOPED_TRACE(mode);
    Machine m;
    m.ToTick(100);
    m.Gate2(true);
    m.Program2(Channel2(mode), 5);  // loaded at 101; without a pause the count ends at 106
    m.ToTick(102);
    EXPECT_EQ(m.LatchedCount2(), 4);
    m.Gate2(false);
    m.ToTick(110);
    EXPECT_EQ(m.LatchedCount2(), 4);
    EXPECT_EQ(m.pit.NextOutEdge(2), std::nullopt);
    m.Gate2(true);  // 8 edges were missed: the count ends at 114
    EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(114));
    m.ToTick(113);
    EXPECT_EQ(m.LatchedCount2(), 1);
    m.ToTick(114);
    EXPECT_EQ(m.pit.Out(2), mode == 0);
    EXPECT_EQ(m.LatchedCount2(), 0);
  }
}

TEST(Pit8254GateTest, ALowGateAtTheWriteHoldsTheCountUntilItRises) {
  Machine m;
  m.ToTick(100);
  m.Program2(Channel2(0), 3);  // gate still low from power-on
  m.ToTick(120);
  EXPECT_EQ(m.LatchedCount2(), 3);
  EXPECT_FALSE(m.pit.Out(2));
  m.Gate2(true);
  EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(123));
}

TEST(Pit8254GateTest, RisingGateRetriggersOneShotAndStrobe) {
  {
    Machine m;  // mode 1: a trigger in the middle of the pulse starts it again
    m.ToTick(100);
    m.Program2(Channel2(1), 3);
    m.Gate2(true);  // pulse from 101 to 104
    m.ToTick(102);
    m.Gate2(false);
    m.Gate2(true);  // reloaded at 103: low until 106
    const std::string expected = "LLLLH";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      m.ToTick(102 + static_cast<std::int64_t>(i));
      ASSERT_EQ(m.pit.Out(2), expected[i] == 'H') << "tick 102+" << i;
    }
  }
  {
    Machine m;  // mode 5: each rising gate gives one more strobe
    m.ToTick(100);
    m.Program2(Channel2(5), 2);
    m.ToTick(110);
    EXPECT_EQ(m.pit.NextOutEdge(2), std::nullopt);  // no trigger yet
    m.Gate2(true);
    EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(113));
    m.ToTick(120);
    m.Gate2(false);
    m.Gate2(true);
    EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(123));
  }
}

// --- Reads, writes, latches --------------------------------------------------------------

TEST(Pit8254LatchTest, CounterLatchHoldsTheCountUntilReadAndIgnoresRepeats) {
  Machine m;
  m.ToTick(100);
  m.Gate2(true);
  m.Program2(Channel2(2), 1000);  // loaded at 101: the count at tick k is 1000 - (k - 101)
  m.ToTick(110);
  m.Write(kControl, kLatch2);
  m.ToTick(150);
  m.Write(kControl, kLatch2);  // ignored: the first latch has not been read
  m.ToTick(200);
  EXPECT_EQ(m.Read(kData2), 991 & 0xFF);
  m.ToTick(250);
  m.Write(kControl, kLatch2);  // still ignored: half the latch is unread
  EXPECT_EQ(m.Read(kData2), 991 >> 8);
  // Released: reads follow the count again, low byte then high byte.
  m.ToTick(300);
  EXPECT_EQ(m.Read(kData2), (1000 - 199) & 0xFF);
  EXPECT_EQ(m.Read(kData2), (1000 - 199) >> 8);
}

TEST(Pit8254LatchTest, ReadBackLatchesStatusThenCountOfSeveralChannels) {
  Machine m;
  m.ToTick(1000);
  m.Gate2(true);
  m.Program2(Channel2(3), 10);
  EXPECT_EQ(m.Status(2), 0xF6);  // before the load edge: null count
  m.ToTick(1004);
  EXPECT_EQ(m.Status(2), 0xB6);  // loaded, OUT high, low-then-high, mode 3, binary

  m.Write(kControl, ReadBack(true, true, 0x7));  // count and status of channels 0, 1 and 2
  m.ToTick(5000);
  // Channel 2: the status first, then the count as latched at tick 1004 (10 - 2*3).
  EXPECT_EQ(m.Read(kData2), 0xB6);
  EXPECT_EQ(m.Read(kData2), 4);
  EXPECT_EQ(m.Read(kData2), 0);
  // Channel 1 (mode 2 by 18 from tick 1, low byte only): 18 - (1003 % 18).
  EXPECT_EQ(m.Read(Pit8254::kCounter1Port), 0x94);
  EXPECT_EQ(m.Read(Pit8254::kCounter1Port), 18 - 1003 % 18);
  // Channel 0 (mode 3 by 65536 from tick 1): 65536 - 2 * 1003.
  EXPECT_EQ(m.Read(Pit8254::kCounter0Port) & 0x7F, 0x36);
  std::uint8_t low = m.Read(Pit8254::kCounter0Port);
  EXPECT_EQ(low | (m.Read(Pit8254::kCounter0Port) << 8), 65536 - 2 * 1003);

  // A second status latch before the first is read changes nothing.
  m.Write(kControl, ReadBack(false, true, 0x4));  // at 5000: in the low half
  m.ToTick(5003);                                 // in the high half
  m.Write(kControl, ReadBack(false, true, 0x4));
  EXPECT_EQ(m.Read(kData2), 0x36);
  EXPECT_EQ(m.Read(kData2), 10 - 2 * 2);  // released: the live count follows
  // A control word resets the channel, mode 6 shows as written.
  m.Write(kControl, ReadBack(false, true, 0x4));
  m.Write(kControl, Channel2(6, 1, true));
  EXPECT_EQ(m.Read(kData2), 10 - 2 * 2);  // the latch went with the reset
  EXPECT_EQ(m.Status(2), 0xDD);           // OUT high, null count, low byte, 6, BCD
}

TEST(Pit8254LatchTest, SingleByteAccessModesReadAndWriteOneByte) {
  Machine m;
  m.ToTick(100);
  m.Gate2(true);
  m.Write(kControl, Channel2(2, 1));  // low byte only
  m.Write(kData2, 0x34);
  m.ToTick(101);
  EXPECT_EQ(m.Read(kData2), 0x34);
  EXPECT_EQ(m.Read(kData2), 0x34);
  m.Write(kControl, Channel2(2, 2));  // high byte only: 0x12 counts 0x1200
  m.Write(kData2, 0x12);
  m.ToTick(103);
  EXPECT_EQ(m.Read(kData2), 0x11);  // 0x1200 - 1 = 0x11FF
  EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(102 + 0x1200 - 1));
}

TEST(Pit8254LatchTest, LowThenHighWritesLoadOnTheSecondByteAndModeZeroStopsOnTheFirst) {
  Machine m;
  m.ToTick(100);
  m.Gate2(true);
  m.Program2(Channel2(0), 50);
  m.ToTick(200);
  ASSERT_TRUE(m.pit.Out(2));       // 50 reached at 151
  m.Write(kControl, Channel2(0));  // a mode 0 control word drops OUT
  EXPECT_FALSE(m.pit.Out(2));
  m.Program2(Channel2(0), 50);
  m.ToTick(260);
  ASSERT_TRUE(m.pit.Out(2));
  m.Write(kData2, 0x02);  // low byte: OUT drops and the count stops
  EXPECT_FALSE(m.pit.Out(2));
  std::uint16_t stopped = m.LatchedCount2();
  m.ToTick(270);
  EXPECT_EQ(m.LatchedCount2(), stopped);
  EXPECT_EQ(m.pit.NextOutEdge(2), std::nullopt);
  m.Write(kData2, 0x01);  // high byte: 0x0102 loads on the next edge
  m.ToTick(271);
  EXPECT_EQ(m.LatchedCount2(), 0x0102);
  EXPECT_EQ(m.pit.NextOutEdge(2), Pit8254::TickTime(271 + 0x0102));

  // Live reads alternate low and high bytes.
  m.ToTick(273);
  EXPECT_EQ(m.Read(kData2), 0x00);
  EXPECT_EQ(m.Read(kData2), 0x01);
}

TEST(Pit8254LatchTest, ControlRegisterReadsAsOpenBusAndBadChannelsAreRefused) {
  Machine m;
  EXPECT_EQ(m.Read(kControl), 0xFF);
  EXPECT_THROW(m.pit.Out(3), std::out_of_range);
  EXPECT_THROW(m.pit.SetGate(-1, true), std::out_of_range);
  EXPECT_THROW(m.pit.NextOutEdge(7), std::out_of_range);
  EXPECT_THROW(m.pit.OutHighFraction(3, 0ns, 1ms), std::out_of_range);
}

// --- The speaker's question ----------------------------------------------------------------

TEST(Pit8254QueryTest, OutHighFractionWeighsTimeIncludingPartsOfClockPeriods) {
  Machine m;
  m.ToTick(100);
  m.Gate2(true);
  m.Program2(Channel2(3), 5);  // from 101: high 101-103, low 104-105, period 5
  auto at = [](double tick) {
    return DeviceTime{static_cast<std::int64_t>(tick * 1e9 / Pit8254::kInputClockHz + 0.5)};
  };
  struct Span {
    double from, to, high;
  };
  const Span spans[] = {
      {101, 106, 0.6},  {101, 104, 1.0}, {104, 106, 0.0},       {102.5, 104.5, 0.75},
      {101, 1101, 0.6}, {90, 101, 1.0},  {103.75, 104.25, 0.5},
  };
  for (const Span& s : spans) {
    EXPECT_NEAR(m.pit.OutHighFraction(2, at(s.from), at(s.to)), s.high, 0.005)
        << s.from << ".." << s.to;
  }
  EXPECT_EQ(m.pit.OutHighFraction(2, at(104.5), at(104.5)), 0.0);
}

}  // namespace
