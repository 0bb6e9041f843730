// SPDX-License-Identifier: MIT
// The HD44780 dot-matrix character display controller, as on the common 16x2 to 40x2 modules:
// its instruction set, display and character-generator RAM, busy flag and A00 character ROM, on
// device time. The controller knows only its bus (RS, RW, E and DB7-DB0); how those reach a
// parallel port is the module's business (lcd_module.h).
//
// The bus. A write is taken on E's falling edge: RS low makes the byte an instruction, RS high
// data for the RAM the address counter points at. A read drives DB7-DB0 while E is high: RS low
// gives the busy flag (DB7) and the address counter (DB6-DB0), RS high the RAM byte at the
// address counter, which then moves as a data write would. In 4-bit mode (function set with DL
// clear) every byte crosses DB7-DB4 as two transfers, the high nibble first; DB3-DB0 are not
// used. The controller powers on in 8-bit mode, so that a program that does not know the mode
// resets it by instruction: function set 0x3 three times (as nibbles on DB7-DB4), then 0x2 for
// 4-bit mode, whatever state the nibble phase was left in.
//
// Instructions (RS low, RW low):
//   0x01 clear display: DDRAM all spaces, address counter 0, increment mode, no shift
//   0x02 return home: address counter 0, no shift (bit 0 ignored)
//   0x04 | I/D<<1 | S  entry mode: I/D increments (1) or decrements the address counter after
//        each data access; S shifts the display with each DDRAM write
//   0x08 | D<<2 | C<<1 | B  display on, cursor (underline) on, cursor blink on
//   0x10 | S/C<<3 | R/L<<2  moves the cursor (S/C clear) or shifts the display, right (R/L set)
//        or left
//   0x20 | DL<<4 | N<<3 | F<<2  function set: 8-bit bus (DL), two lines (N), 5x10 font (F)
//   0x40 | ACG  CGRAM address (6 bits): data accesses then go to the character generator
//   0x80 | ADD  DDRAM address (7 bits)
//
// DDRAM. Two lines of 40 characters at addresses 0x00-0x27 and 0x40-0x67 in two-line mode (the
// address counter steps from 0x27 to 0x40 and from 0x67 to 0x00), one line of 80 at 0x00-0x4F in
// one-line mode. A module's rows take their characters from the lines: row 0 from 0x00, row 1
// from 0x40, and on four-row modules row 2 from 0x00 + columns and row 3 from 0x40 + columns
// (16x4: 0x10 and 0x50; 20x4: 0x14 and 0x54). A display shift moves every row's window along its
// line, wrapping round the line.
//
// CGRAM holds eight 5x8 characters of the program's own, codes 0x00-0x07 (0x08-0x0F show the
// same eight): address 8*code + row, bits 4-0 of each byte the row's pixels, left pixel in bit 4.
//
// Times. Each instruction and data write keeps the controller busy for Timing::command (about
// 37 us), clear and return home for Timing::clearHome (1.52 ms), on device time; the busy flag
// reads 1 until then. An instruction, data write or data read that arrives while the controller
// is busy is taken anyway, as most modules in use take it, and counted as a timing violation
// (Violations(), and the violation handler): the program has not waited long enough.
//
// The ROM is the common A00 character set: ASCII from 0x20 to 0x7D except 0x5C (a yen sign),
// 0x7E (a right arrow) and 0x7F (a left arrow); 0xA1-0xDF half-width katakana; 0xE0-0xFF Greek
// letters and symbols; codes 0x10-0x1F and 0x80-0xA0 are blank. Utf8For gives a code's
// character as a person reads it; Glyph its 5x8 dot pattern (the ROM's ASCII half, the program's
// CGRAM characters; the katakana and symbol halves are drawn as an outlined cell).
//
// What the model simplifies: no power-on busy period (the module has been powered long before a
// program runs); the 5x10 font is recorded but rows are always drawn 5x8; a DDRAM address outside
// the current mode's lines is folded into the nearest line; the cursor does not blink in
// pictures (a blinking cursor is drawn as a solid cell).
//
// Threads: a controller is not locked; its owner (the module) serialises calls. It copies, so
// that a copy taken under the owner's lock can be read at leisure.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drivers/sim/device_clock.h"

namespace sim {

// The module's visible characters.
struct LcdGeometry {
  unsigned columns = 20;
  unsigned rows = 4;

  bool operator==(const LcdGeometry&) const = default;
};

// Geometries of modules that exist: 8x1, 8x2, 16x1, 16x2, 16x4, 20x1, 20x2, 20x4, 24x2, 40x1,
// 40x2. Returns whether geometry is one of them.
bool IsLcdGeometry(const LcdGeometry& geometry);

struct Hd44780Timing {
  DeviceTime command = std::chrono::microseconds(37);
  DeviceTime clearHome = std::chrono::microseconds(1520);
};

class Hd44780 {
 public:
  using Timing = Hd44780Timing;

  // Instruction bits.
  static constexpr std::uint8_t kClear = 0x01;
  static constexpr std::uint8_t kHome = 0x02;
  static constexpr std::uint8_t kEntryMode = 0x04;
  static constexpr std::uint8_t kEntryIncrement = 0x02;
  static constexpr std::uint8_t kEntryShift = 0x01;
  static constexpr std::uint8_t kDisplayControl = 0x08;
  static constexpr std::uint8_t kDisplayOn = 0x04;
  static constexpr std::uint8_t kCursorOn = 0x02;
  static constexpr std::uint8_t kBlinkOn = 0x01;
  static constexpr std::uint8_t kShift = 0x10;
  static constexpr std::uint8_t kShiftDisplay = 0x08;
  static constexpr std::uint8_t kShiftRight = 0x04;
  static constexpr std::uint8_t kFunctionSet = 0x20;
  static constexpr std::uint8_t kEightBit = 0x10;
  static constexpr std::uint8_t kTwoLines = 0x08;
  static constexpr std::uint8_t kFont5x10 = 0x04;
  static constexpr std::uint8_t kSetCgramAddress = 0x40;
  static constexpr std::uint8_t kSetDdramAddress = 0x80;
  // Status read: DB7 busy, DB6-DB0 address counter.
  static constexpr std::uint8_t kBusyFlag = 0x80;

  static constexpr unsigned kLineLength = 40;  // characters per line in two-line mode
  static constexpr unsigned kOneLineLength = 80;
  static constexpr std::uint8_t kSecondLine = 0x40;  // the second line's first address
  static constexpr unsigned kAddresses = 0x80;       // the address counter's 7 bits
  static constexpr unsigned kCgramSize = 64;
  static constexpr unsigned kGlyphRows = 8;
  static constexpr unsigned kGlyphColumns = 5;

  // What arrived while the controller was busy.
  enum class Access { Instruction, DataWrite, DataRead };
  struct Violation {
    DeviceTime at;
    Access access;
    std::uint8_t value;  // the instruction or data byte (0 for a read)
    DeviceTime early;    // how long before the controller was ready
  };
  using ViolationHandler = std::function<void(const Violation&)>;

  explicit Hd44780(LcdGeometry geometry, Timing timing = {});

  // --- The bus, called by the module at E's edges. ---

  // E has fallen with RW low: bus is DB7-DB0 as they were (in 4-bit mode only DB7-DB4 count).
  void Write(bool rs, std::uint8_t bus, DeviceTime now);
  // What the controller drives on DB7-DB0 while E is high with RW high (in 4-bit mode, the
  // nibble due on DB7-DB4, DB3-DB0 low). Does not change the controller.
  std::uint8_t ReadBus(bool rs, DeviceTime now) const;
  // E has fallen with RW high: a read cycle ends (a data read moves the address counter; in
  // 4-bit mode the nibble phase moves on).
  void EndRead(bool rs, DeviceTime now);

  // Called (by whoever drives the bus, with its lock held) for each violation.
  void SetViolationHandler(ViolationHandler handler) { onViolation_ = std::move(handler); }

  // --- Inspection. ---

  const LcdGeometry& Geometry() const { return geometry_; }
  bool Busy(DeviceTime now) const { return now < busyUntil_; }
  std::uint8_t AddressCounter() const;  // as a status read gives it
  bool EightBit() const { return eightBit_; }
  bool TwoLines() const { return twoLines_; }
  bool DisplayOn() const { return displayOn_; }
  bool CursorOn() const { return cursorOn_; }
  bool BlinkOn() const { return blinkOn_; }
  std::uint64_t Violations() const { return violations_; }
  // Counts every change of what the display shows or holds, so that a viewer can tell that it
  // should look again.
  std::uint64_t Changes() const { return changes_; }

  // The DDRAM byte at address (7 bits).
  std::uint8_t Ddram(std::uint8_t address) const { return ddram_[address % kAddresses]; }
  std::uint8_t Cgram(unsigned address) const { return cgram_[address % kCgramSize]; }
  // The character code shown at row, column (a space where nothing shows: display off, a row of
  // the second line in one-line mode).
  std::uint8_t CodeAt(unsigned row, unsigned column) const;
  // The cell the cursor is on, if the cursor or blink is on and the address counter points at
  // a visible DDRAM cell.
  std::optional<std::pair<unsigned, unsigned>> CursorCell() const;
  // Each row as UTF-8 (Utf8For of each code shown).
  std::vector<std::string> Rows() const;
  // A code's character: the ROM's, or for a CGRAM code a block whose shade follows how many of
  // its pixels are lit (space, light, medium, dark shade, full block).
  std::string Utf8For(std::uint8_t code) const;
  // A code's dots: kGlyphRows rows, bits 4-0 from left to right.
  std::array<std::uint8_t, kGlyphRows> Glyph(std::uint8_t code) const;

 private:
  void Instruction(std::uint8_t value);
  void Data(std::uint8_t value);
  void Step();  // moves the address counter (and shifts the display) after a data access
  // Takes one access: counts it as a violation if it came early, then keeps the controller
  // busy for busyFor. early is how long before ready it came (zero: in time).
  void Take(Access access, std::uint8_t value, DeviceTime now, DeviceTime early,
            DeviceTime busyFor);
  DeviceTime Early(DeviceTime now) const { return Busy(now) ? busyUntil_ - now : DeviceTime{0}; }
  // The DDRAM address a row's column shows, or none when the row shows nothing.
  std::optional<std::uint8_t> AddressShown(unsigned row, unsigned column) const;

  LcdGeometry geometry_;
  Timing timing_;
  std::array<std::uint8_t, kAddresses> ddram_{};
  std::array<std::uint8_t, kCgramSize> cgram_{};
  bool toCgram_ = false;
  std::uint8_t address_ = 0;  // a DDRAM address (7 bits) or a CGRAM address (6 bits)
  bool increment_ = true;
  bool shiftOnWrite_ = false;
  bool displayOn_ = false;
  bool cursorOn_ = false;
  bool blinkOn_ = false;
  bool eightBit_ = true;
  bool twoLines_ = false;
  bool font5x10_ = false;
  unsigned shift_ = 0;  // display shift to the left, in characters, modulo the line span
  DeviceTime busyUntil_{0};
  // 4-bit mode: the high nibble of a write in progress, the phase of a read in progress.
  std::optional<std::uint8_t> highNibble_;
  DeviceTime highNibbleEarly_{0};  // how early the high nibble came
  bool readLowNext_ = false;
  std::uint64_t violations_ = 0;
  std::uint64_t changes_ = 0;
  ViolationHandler onViolation_;
};

}  // namespace sim
