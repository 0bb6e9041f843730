// SPDX-License-Identifier: MIT
// The character display on a parallel port, driven through the port's registers as display
// programs drive it, on a clock the test steps.
#include "drivers/sim/lcd_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using P = sim::ParallelPort;
using H = sim::Hd44780;

constexpr std::uint16_t kData = P::kLpt1Base + P::kData;
constexpr std::uint16_t kControl = P::kLpt1Base + P::kControl;
constexpr sim::DeviceTime kCommandWait = 40us;  // past the 37 us of an ordinary command
constexpr sim::DeviceTime kClearWait = 1600us;  // past the 1.52 ms of clear and home
constexpr std::uint8_t kInit8 = H::kFunctionSet | H::kEightBit | H::kTwoLines;
constexpr std::uint8_t kInit4 = H::kFunctionSet | H::kTwoLines;
constexpr std::uint8_t kOn = H::kDisplayControl | H::kDisplayOn;
constexpr std::uint8_t kIncrement = H::kEntryMode | H::kEntryIncrement;

// A display on LPT1, and a program that drives it as lcdproc's winamp and 4bit drivers do.
struct Bench {
  explicit Bench(sim::LcdGeometry geometry = {20, 4}, sim::LcdWiring how = sim::LcdWiring::Winamp)
      : wiring(how), lcd(std::make_shared<sim::LcdModule>(geometry, how)) {
    port->Attach(lcd);
  }

  // The winamp wiring's control register: E through inverted nSTROBE, RW through inverted
  // nAUTOFD, RS on nINIT.
  static std::uint8_t Control(bool rs, bool rw, bool e, bool input = false) {
    return static_cast<std::uint8_t>((e ? 0 : P::kControlStrobe) | (rw ? 0 : P::kControlAutoFeed) |
                                     (rs ? P::kControlInit : 0) |
                                     (input ? P::kControlDirection : 0));
  }
  // One E pulse carrying nibble (on D0-D3) in the 4bit wiring.
  void Pulse4(bool rs, std::uint8_t nibble) {
    const auto flags = static_cast<std::uint8_t>((rs ? 0x10 : 0) | (nibble & 0x0F));
    port->WriteByte(kData, flags);
    port->WriteByte(kData, flags | 0x40);
    port->WriteByte(kData, flags);
  }
  // Sends a byte and then waits wait of device time.
  void Send(bool rs, std::uint8_t value, sim::DeviceTime wait = kCommandWait) {
    if (wiring == sim::LcdWiring::Winamp) {
      port->WriteByte(kControl, Control(rs, false, false));
      port->WriteByte(kData, value);
      port->WriteByte(kControl, Control(rs, false, true));
      port->WriteByte(kControl, Control(rs, false, false));
    } else if (fourBitBus) {
      Pulse4(rs, value >> 4);
      Pulse4(rs, value & 0x0F);
    } else {
      Pulse4(rs, value >> 4);  // 8-bit mode over the 4bit wiring: the high nibble only
    }
    clock->Advance(wait);
  }
  void Command(std::uint8_t value) {
    const bool slow = value == H::kClear || value == H::kHome;
    Send(false, value, slow ? kClearWait : kCommandWait);
  }
  void Text(const std::string& text) {
    for (char c : text) Send(true, static_cast<std::uint8_t>(c));
  }
  void Init() {
    for (std::uint8_t c : {kInit8, kOn, kIncrement, H::kClear}) Command(c);
  }
  // One read cycle in the winamp wiring: E high with RW high and the port's drivers off.
  std::uint8_t Read(bool rs) {
    port->WriteByte(kControl, Control(rs, true, false, true));
    port->WriteByte(kControl, Control(rs, true, true, true));
    const std::uint8_t value = port->ReadByte(kData);
    port->WriteByte(kControl, Control(rs, true, false, true));
    return value;
  }
  std::vector<std::string> Rows() const { return lcd->Snapshot().Rows(); }

  sim::LcdWiring wiring;
  bool fourBitBus = false;
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<P> port = std::make_shared<P>(clock, P::kLpt1Base);
  std::shared_ptr<sim::LcdModule> lcd;
};

std::string Padded(const std::string& text, std::size_t columns) {
  return text + std::string(columns - text.size(), ' ');
}

struct CommandCase {
  const char* name;
  std::vector<std::pair<bool, std::uint8_t>> sent;  // after Init: (RS, byte)
  std::string row0;
  std::uint8_t addressCounter;
};

TEST(LcdModuleTest, InstructionsMoveTheCounterAndTheDisplayAsTheControllerDoes) {
  const CommandCase cases[] = {
      {"text from the home position", {{1, 'H'}, {1, 'i'}}, "Hi", 0x02},
      {"decrement writes leftwards",
       {{0, H::kEntryMode}, {0, H::kSetDdramAddress | 2}, {1, 'a'}, {1, 'b'}, {1, 'c'}},
       "cba",
       0x67},  // from 0x00 the counter steps back to the second line's end
      {"cursor moves right, then left",
       {{0, H::kShift | H::kShiftRight}, {0, H::kShift | H::kShiftRight}, {0, H::kShift}, {1, 'x'}},
       " x",
       0x02},
      {"display shifts left", {{1, 'A'}, {1, 'B'}, {0, H::kShift | H::kShiftDisplay}}, "B", 0x02},
      {"display shifts right and wraps the line",
       {{0, H::kSetDdramAddress | 0x27},
        {1, 'Z'},
        {0, H::kShift | H::kShiftDisplay | H::kShiftRight}},
       "Z",
       0x40},  // the counter runs from the first line's end into the second line
      {"home undoes the shift and the counter",
       {{1, 'A'}, {1, 'B'}, {0, H::kShift | H::kShiftDisplay}, {0, H::kHome}},
       "AB",
       0x00},
      {"clear blanks and homes", {{1, 'A'}, {0, H::kClear}}, "", 0x00},
      {"entry shift keeps the cursor still on the display",
       {{0, kIncrement | H::kEntryShift}, {1, 'A'}, {1, 'B'}},
       "",  // two left shifts move both characters off the left edge
       0x02},
      {"display off shows nothing", {{1, 'A'}, {0, H::kDisplayControl}}, "", 0x01},
  };
  for (const CommandCase& c : cases) {
    Bench bench;
    bench.Init();
    for (const auto& [rs, value] : c.sent) {
      if (rs) {
        bench.Send(true, value);
      } else {
        bench.Command(value);
      }
    }
    const H controller = bench.lcd->Snapshot();
    EXPECT_EQ(controller.Rows()[0], Padded(c.row0, 20)) << c.name;
    EXPECT_EQ(controller.AddressCounter(), c.addressCounter) << c.name;
    EXPECT_EQ(controller.Violations(), 0u) << c.name;
  }
}

struct GeometryCase {
  sim::LcdGeometry geometry;
  std::vector<std::uint8_t> rowAddresses;
};

TEST(LcdModuleTest, EachRowStartsAtItsModulesDdramAddress) {
  const GeometryCase cases[] = {
      {{16, 2}, {0x00, 0x40}},
      {{20, 2}, {0x00, 0x40}},
      {{40, 2}, {0x00, 0x40}},
      {{16, 4}, {0x00, 0x40, 0x10, 0x50}},
      {{20, 4}, {0x00, 0x40, 0x14, 0x54}},
  };
  for (const GeometryCase& c : cases) {
    Bench bench(c.geometry);
    bench.Init();
    for (std::size_t row = 0; row < c.rowAddresses.size(); ++row) {
      bench.Command(static_cast<std::uint8_t>(H::kSetDdramAddress | c.rowAddresses[row]));
      bench.Text(std::string(1, static_cast<char>('1' + row)) + "<");
      // The row's last cell: the address its last column shows.
      bench.Command(static_cast<std::uint8_t>(H::kSetDdramAddress |
                                              (c.rowAddresses[row] + c.geometry.columns - 1)));
      bench.Text(">");
    }
    const auto rows = bench.Rows();
    ASSERT_EQ(rows.size(), c.rowAddresses.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const std::string want = std::string(1, static_cast<char>('1' + row)) + "<" +
                               std::string(c.geometry.columns - 3, ' ') + ">";
      EXPECT_EQ(rows[row], want) << c.geometry.columns << "x" << c.geometry.rows << " row " << row;
    }
  }
}

TEST(LcdModuleTest, CgramCharactersAndTheA00RomShowAsAPersonReadsThem) {
  Bench bench({16, 2});
  bench.Init();
  // Character 1: a full block but its cursor row; character 2: left pixel column only.
  bench.Command(H::kSetCgramAddress | 8);
  for (int row = 0; row < 8; ++row) bench.Send(true, row < 7 ? 0x1F : 0x00);
  for (int row = 0; row < 8; ++row) bench.Send(true, 0x10);
  bench.Command(H::kSetDdramAddress);
  for (int code : {0x01, 0x0A, 0x5C, 0x7E, 0x7F, 0xB1, 0xE4, 0x41, 0x00}) {
    bench.Send(true, static_cast<std::uint8_t>(code));
  }
  const H controller = bench.lcd->Snapshot();
  // 0x0A shows CGRAM character 2, as 0x02 would; the never-written character 0 is blank.
  EXPECT_EQ(controller.Rows()[0], "▓░¥→←ｱμA" + std::string(8, ' '));
  EXPECT_EQ(controller.Glyph(1)[0], 0x1F);
  EXPECT_EQ(controller.Glyph(0x0A)[3], 0x10);
  EXPECT_EQ(controller.Glyph('A'),
            (std::array<std::uint8_t, 8>{0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x00}));
}

TEST(LcdModuleTest, BusyTimesRunOnDeviceTimeAndEarlyAccessesAreCounted) {
  Bench bench({16, 2});
  std::vector<H::Violation> seen;
  bench.lcd->SetViolationHandler([&seen](const H::Violation& v) { seen.push_back(v); });
  bench.Init();
  ASSERT_EQ(bench.lcd->Violations(), 0u);

  bench.Send(false, H::kClear, 1000us);
  EXPECT_EQ(bench.Read(false) & H::kBusyFlag, H::kBusyFlag) << "1.0 ms into a clear";
  bench.clock->Advance(520us);
  EXPECT_EQ(bench.Read(false), 0x00) << "1.52 ms after the clear: ready, counter 0";

  bench.Send(true, 'A', 20us);  // 17 us too soon for the next
  bench.Send(true, 'B', 37us);  // exactly in time for the next
  bench.Send(true, 'C');
  EXPECT_EQ(bench.Read(false), 0x03);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].access, H::Access::DataWrite);
  EXPECT_EQ(seen[0].value, 'B');
  EXPECT_EQ(seen[0].early, 17us);
  // A data read while busy counts too; status reads never do.
  bench.Send(false, H::kSetDdramAddress, 0us);
  EXPECT_EQ(bench.Read(true), 'A');
  EXPECT_EQ(bench.lcd->Violations(), 2u);
  bench.clock->Advance(kCommandWait);
  EXPECT_EQ(bench.Read(true), 'B');
  EXPECT_EQ(bench.Read(false), 0x02) << "each data read moves the counter";
  EXPECT_EQ(bench.lcd->Violations(), 2u);
}

TEST(LcdModuleTest, FourBitModeTakesTheHighNibbleFirstAfterAResetByInstruction) {
  // Left in 4-bit mode with half a byte sent, as after a program that died mid-byte: the
  // reset sequence must bring it back whatever the phase.
  for (bool halfByteOutstanding : {false, true}) {
    Bench bench({16, 2}, sim::LcdWiring::FourBit);
    bench.Pulse4(false, 0x2);  // 8-bit mode: function set 4-bit
    bench.clock->Advance(kCommandWait);
    if (halfByteOutstanding) bench.Pulse4(true, 0x4);
    for (int i = 0; i < 3; ++i) {
      bench.Pulse4(false, 0x3);
      bench.clock->Advance(5ms);
    }
    EXPECT_TRUE(bench.lcd->Snapshot().EightBit()) << halfByteOutstanding;
    bench.Pulse4(false, 0x2);
    bench.clock->Advance(kCommandWait);
    ASSERT_FALSE(bench.lcd->Snapshot().EightBit()) << halfByteOutstanding;
    bench.fourBitBus = true;
    for (std::uint8_t c : {kInit4, kOn, kIncrement, H::kClear}) bench.Command(c);
    bench.Text("Ab");
    const H controller = bench.lcd->Snapshot();
    EXPECT_TRUE(controller.TwoLines()) << halfByteOutstanding;
    EXPECT_EQ(controller.Rows()[0], Padded("Ab", 16)) << halfByteOutstanding;
    EXPECT_EQ(controller.Rows()[1], Padded("", 16)) << halfByteOutstanding;
    EXPECT_EQ(controller.Violations(), 0u) << halfByteOutstanding;
  }
}

TEST(LcdModuleTest, AFourBitByteTooSoonCountsOnceAndPinsFollowTheBus) {
  Bench bench({16, 2}, sim::LcdWiring::FourBit);
  bench.Pulse4(false, 0x2);
  bench.clock->Advance(kCommandWait);
  bench.fourBitBus = true;
  bench.Send(false, kInit4, 10us);
  bench.Send(false, kOn, kCommandWait);
  EXPECT_EQ(bench.lcd->Violations(), 1u);
  EXPECT_TRUE(bench.lcd->Snapshot().DisplayOn());

  auto pins = bench.lcd->Pins();
  ASSERT_EQ(pins.size(), 11u);
  EXPECT_EQ(pins[0].name, "RS");
  EXPECT_EQ(pins[10].name, "DB7");
  bench.port->WriteByte(kData, 0x10 | 0x40 | 0x09);  // RS and E high, 0x9 on DB7-DB4
  const sim::DeviceTime now = bench.clock->Now();
  EXPECT_TRUE(pins[0].signal->LevelAt(now));
  EXPECT_FALSE(pins[1].signal->LevelAt(now));
  EXPECT_TRUE(pins[2].signal->LevelAt(now));
  EXPECT_TRUE(pins[10].signal->LevelAt(now));  // DB7
  EXPECT_FALSE(pins[9].signal->LevelAt(now));  // DB6
  EXPECT_TRUE(pins[3].signal->LevelAt(now));   // DB0, not connected: pulled high
}

TEST(LcdModuleTest, WiringsAndGeometriesByName) {
  EXPECT_EQ(sim::LcdWiringNamed("winamp"), sim::LcdWiring::Winamp);
  EXPECT_EQ(sim::LcdWiringNamed("4bit"), sim::LcdWiring::FourBit);
  EXPECT_EQ(sim::LcdWiringNamed("8bit"), std::nullopt);
  EXPECT_TRUE(sim::IsLcdGeometry({20, 4}));
  EXPECT_FALSE(sim::IsLcdGeometry({20, 3}));
}

}  // namespace
