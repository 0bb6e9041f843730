// SPDX-License-Identifier: MIT
#include "drivers/sim/pit8254.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

// 12 s of device time hold exactly kCrystalHz input clock edges (kCrystalHz / 12 per second).
constexpr std::int64_t kNsPerCycle = 12'000'000'000;
constexpr std::int64_t kEdgesPerCycle = Pit8254::kCrystalHz;
static_assert(kNsPerCycle == Pit8254::kClockDivider * 1'000'000'000,
              "a cycle holds exactly kCrystalHz input clock edges only while the input clock is "
              "the crystal divided by kClockDivider");

// Sentinels for edge indexes: kNever compares later than any real edge and also marks a count with
// no load scheduled, while kAlways starts the first piece of a waveform.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kAlways = std::numeric_limits<std::int64_t>::min();

// Control word: SC1 SC0 RW1 RW0 M2 M1 M0 BCD.
constexpr unsigned kSelectShift = 6;
constexpr unsigned kReadBackSelect = 3;
constexpr unsigned kAccessShift = 4;
constexpr unsigned kAccessMask = 0x03;
constexpr unsigned kModeShift = 1;
constexpr unsigned kModeMask = 0x07;
constexpr std::uint8_t kBcdBit = 0x01;

// Read-back command: 1 1 ~COUNT ~STATUS CNT2 CNT1 CNT0 0.
constexpr std::uint8_t kReadBackNoCount = 0x20;
constexpr std::uint8_t kReadBackNoStatus = 0x10;
constexpr std::uint8_t kReadBackChannel0 = 0x02;  // channel n at bit n + 1

// Status byte: OUT, null count, then RW, mode and BCD as in the control word.
constexpr std::uint8_t kStatusOut = 0x80;
constexpr std::uint8_t kStatusNullCount = 0x40;

constexpr std::uint8_t kOpenBus = 0xFF;

// The BIOS's programming: channel 0 free-running at 65536, channel 1 at 18 for refresh.
constexpr std::uint32_t kBiosTimerCount = 65536;
constexpr std::uint32_t kBiosRefreshCount = 18;

// Rounds toward minus infinity, where C++ division truncates toward zero: for -1 and 5 the
// quotient 0 is lowered to -1, so FloorMod(-1, 5) is 4 and a remainder stays non-negative for a
// positive b.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  return a - FloorDiv(a, b) * b;
}

// The last clock edge at or before t, and how far t lies past it, in clock periods.
struct TickPosition {
  std::int64_t tick;
  double fraction;
};

TickPosition PositionAt(DeviceTime t) {
  // Whole 12 s cycles are split off first so that only the remainder is multiplied by
  // kEdgesPerCycle; multiplying a long device time directly would overflow 64 bits.
  std::int64_t cycles = FloorDiv(t.count(), kNsPerCycle);
  std::int64_t scaled = (t.count() - cycles * kNsPerCycle) * kEdgesPerCycle;  // < 1.8e17
  return {cycles * kEdgesPerCycle + scaled / kNsPerCycle,
          static_cast<double>(scaled % kNsPerCycle) / static_cast<double>(kNsPerCycle)};
}

// Mode 3: the length of the half that starts the wave. An odd count's high half is one clock
// longer than its low half.
std::int64_t FirstHalf(std::int64_t count, bool high) {
  // For a count of 5 this gives 3 clocks when the wave starts high and 2 when it starts low; the
  // other half is whatever remains of the period.
  return high ? (count + 1) / 2 : count / 2;
}

}  // namespace

Pit8254::ChannelOut::ChannelOut(const Pit8254& timer, int channel)
    : Signal("OUT" + std::to_string(channel), Kind::Computed), timer_(timer), channel_(channel) {}

Pit8254::Pit8254(std::shared_ptr<DeviceClock> clock)
    : clock_(std::move(clock)),
      outs_{ChannelOut(*this, 0), ChannelOut(*this, 1), ChannelOut(*this, 2)} {
  Channel& timer = channels_[0];
  timer.modeBits = 3;
  timer.mode = 3;
  timer.countRegister = kBiosTimerCount;
  timer.countWritten = true;
  // The load lands on edge 1, so at edge 0 the channel still shows its held count and level.
  Start(timer, kBiosTimerCount, 1);

  Channel& refresh = channels_[1];
  refresh.modeBits = 2;
  refresh.mode = 2;
  refresh.access = Access::Low;
  refresh.countRegister = kBiosRefreshCount;
  refresh.countWritten = true;
  Start(refresh, kBiosRefreshCount, 1);

  Channel& speaker = channels_[2];
  speaker.modeBits = 3;
  speaker.mode = 3;
  speaker.gate = false;
  // No count has been given, so the status byte reports a null count until one is written and
  // loaded.
  speaker.nullUntil = kNever;
}

// --- Time ----------------------------------------------------------------------------------

std::int64_t Pit8254::TicksAt(DeviceTime t) {
  return PositionAt(t).tick;
}

DeviceTime Pit8254::TickTime(std::int64_t k) {
  std::int64_t cycles = FloorDiv(k, kEdgesPerCycle);
  std::int64_t rest = k - cycles * kEdgesPerCycle;
  // Rounds up to the first whole nanosecond at which TicksAt() returns k. Rounding down could give
  // an instant still at edge k - 1, and a caller woken there would not yet see the change
  // NextEdgeAfter() promised.
  return DeviceTime{cycles * kNsPerCycle +
                    (rest * kNsPerCycle + kEdgesPerCycle - 1) / kEdgesPerCycle};
}

// --- OUT and the counting element as functions of the clock edge ----------------------------

Pit8254::Pieces Pit8254::OutPieces(const Channel& c) {
  // OUT is described as pieces in ascending order of their start, each valid until the next one
  // begins and the last without end. A period of 0 means a constant level; otherwise firstLen
  // clocks at firstLevel alternate with the rest of the period at the opposite level. Modes 4 and
  // 5 need the most pieces, four.
  Pieces ps;
  auto add = [&ps](std::int64_t from, std::int64_t period, std::int64_t firstLen, bool level) {
    ps.piece[static_cast<std::size_t>(ps.size++)] = Piece{from, period, firstLen, level};
  };
  auto level = [&add](std::int64_t from, bool high) { add(from, 0, 0, high); };
  // The held level covers everything before the load edge. As this piece starts at kAlways, the
  // searches below find a piece for every edge, and every later piece has a predecessor.
  level(kAlways, c.heldOut);
  if (!c.running) return ps;

  const std::int64_t l = c.loadTick;
  const std::int64_t n = c.loadValue;
  switch (c.mode) {
    case 0: {  // low until the count reaches 0, then high until reprogrammed
      level(l, false);
      // OUT rises only if the count got to 0 before the gate stopped it. With l = 10 and n = 4 it
      // rises at 14: a pause at 12 leaves it low, a pause at 14 comes too late to matter. A pause
      // before the load edge counts as one at l.
      if (!c.paused || std::max(c.pauseTick, l) >= l + n) level(l + n, true);
      break;
    }
    case 1:  // low from the trigger until the count reaches 0
      level(l, false);
      level(l + n, true);
      break;
    case 2:  // low for the one clock at which the count is 1
      // With l = 10 and n = 4, OUT is high at edges 10 to 12, low at 13, and the period repeats
      // from 14. A pending count cuts this wave off at pendingTick and starts its own there.
      add(l, n, n - 1, true);
      if (c.pending) add(c.pendingTick, c.pendingValue, c.pendingValue - 1, true);
      break;
    case 3:
      add(l, n, FirstHalf(n, c.startHigh), c.startHigh);
      if (c.pending) {
        add(c.pendingTick, c.pendingValue, FirstHalf(c.pendingValue, c.pendingHigh), c.pendingHigh);
      }
      break;
    case 4: {  // low for the one clock at which the count is 0; a paused count may stay there
      level(l, true);
      std::int64_t frozen = c.paused ? std::max(c.pauseTick, l) : kNever;
      // With l = 10 and n = 3 the strobe is low at 13 and ends at 14. Frozen at 12 it never
      // begins; frozen at 13 it stays low, because the count is held at 0.
      if (frozen >= l + n) {
        level(l + n, false);
        if (frozen > l + n) level(l + n + 1, true);
      }
      break;
    }
    case 5:
      level(l, true);
      level(l + n, false);
      level(l + n + 1, true);
      break;
    default:
      break;
  }
  return ps;
}

namespace {

bool PieceLevel(const auto& p, std::int64_t k) {
  if (p.period == 0) return p.firstLevel;
  return FloorMod(k - p.from, p.period) < p.firstLen ? p.firstLevel : !p.firstLevel;
}

// Edges at which OUT is high among the first n edges of a periodic piece.
std::int64_t PieceHighs(const auto& p, std::int64_t n) {
  std::int64_t highPerPeriod = p.firstLevel ? p.firstLen : p.period - p.firstLen;
  std::int64_t r = n % p.period;
  std::int64_t partial =
      p.firstLevel ? std::min(r, p.firstLen) : std::max<std::int64_t>(0, r - p.firstLen);
  // With period 5 and a high first part of 3, seven edges hold one whole period (3 high) plus two
  // more high edges, so 5.
  return (n / p.period) * highPerPeriod + partial;
}

}  // namespace

bool Pit8254::LevelAt(const Channel& c, std::int64_t k) {
  Pieces ps = OutPieces(c);
  // Searches from the latest piece back to the last one that has started by k; piece 0 needs no
  // test.
  int i = ps.size - 1;
  while (i > 0 && ps.piece[static_cast<std::size_t>(i)].from > k) --i;
  return PieceLevel(ps.piece[static_cast<std::size_t>(i)], k);
}

// Counts the edges in [k0, k1), k1 excluded, at which OUT is high, by clipping the range to each
// piece. In a wave the result is the difference of two counts taken from the piece's start, so the
// cost does not grow with the length of the range.
std::int64_t Pit8254::HighTicks(const Channel& c, std::int64_t k0, std::int64_t k1) {
  Pieces ps = OutPieces(c);
  std::int64_t highs = 0;
  for (int i = 0; i < ps.size; ++i) {
    const Piece& p = ps.piece[static_cast<std::size_t>(i)];
    std::int64_t end = i + 1 < ps.size ? ps.piece[static_cast<std::size_t>(i + 1)].from : kNever;
    std::int64_t a = std::max(k0, p.from);
    std::int64_t b = std::min(k1, end);
    if (a >= b) continue;
    if (p.period == 0) {
      if (p.firstLevel) highs += b - a;
    } else {
      highs += PieceHighs(p, b - p.from) - PieceHighs(p, a - p.from);
    }
  }
  return highs;
}

std::uint32_t Pit8254::CountAt(const Channel& c, std::int64_t k) {
  // Until the load edge the counting element still shows what Hold() saved.
  if (!c.running || k < c.loadTick) return c.heldCount;
  const std::int64_t m = Modulus(c);
  std::int64_t l = c.loadTick;
  std::int64_t n = c.loadValue;
  bool high = c.startHigh;
  // A pending count whose edge has passed is honoured here without being stored, so queries can
  // work on a const channel; TakePendingCount() makes it permanent at the next change.
  if (c.pending && k >= c.pendingTick) {
    l = c.pendingTick;
    n = c.pendingValue;
    high = c.pendingHigh;
  }
  std::int64_t value = 0;
  switch (c.mode) {
    case 0:
    case 4: {
      // A paused count stops accumulating at the pause, or at the load edge if the pause came
      // earlier, in which case the full count stays visible.
      std::int64_t counted = (c.paused ? std::min(k, std::max(c.pauseTick, l)) : k) - l;
      value = n - counted;
      break;
    }
    case 1:
    case 5:
      value = n - (k - l);
      break;
    case 2:
      // The sequence for a count of 4 is 4, 3, 2, 1, 4: it never shows 0.
      value = n - (k - l) % n;
      break;
    case 3: {
      // Counts down by two through each half; an odd count starts each half at count - 1.
      std::int64_t p = (k - l) % n;
      std::int64_t first = FirstHalf(n, high);
      std::int64_t j = p < first ? p : p - first;
      // A count of 4 reads 4, 2, 4, 2. A count of 5 reads 4, 2, 0 in its three-clock high half and
      // 4, 2 in its low half.
      value = (n % 2 == 1 ? n - 1 : n) - 2 * j;
      break;
    }
    default:
      break;
  }
  // One-shot modes count on past 0 and wrap: a binary count of 3 reads 65535 four edges after its
  // load. A full count of 65536 reads as 0.
  return static_cast<std::uint32_t>(FloorMod(value, m));
}

std::uint16_t Pit8254::Encode(const Channel& c, std::uint32_t value) {
  if (!c.bcd) return static_cast<std::uint16_t>(value & 0xFFFFu);
  std::uint32_t bcd = 0;
  // Packs one decimal digit into each four bits, so 1234 becomes 0x1234.
  for (unsigned digit = 0; digit < 4; ++digit, value /= 10) bcd |= (value % 10) << (4 * digit);
  return static_cast<std::uint16_t>(bcd);
}

std::uint32_t Pit8254::Decode(const Channel& c, std::uint16_t raw) {
  std::uint32_t value = raw;
  if (c.bcd) {
    value = 0;
    for (unsigned digit = 4; digit-- > 0;) {
      value = value * 10 + ((static_cast<unsigned>(raw) >> (4 * digit)) & 0x0Fu);
    }
    // Digits above 9 are accepted, so the sum can pass four decimal digits: 0xFFFF gives 16665,
    // which is reduced to 6665.
    value %= 10000;
  }
  // Zero stands for the largest count. It also means that a loaded count is at least 1, which the
  // divisions by the period in LevelAt(), CountAt() and LoadCount() rely on.
  return value == 0 ? Modulus(c) : value;
}

std::uint8_t Pit8254::Status(const Channel& c, std::int64_t k) {
  // Reports the mode bits as written, so a channel programmed with 7 reads back 7 although it runs
  // as mode 3.
  auto status = static_cast<std::uint8_t>((static_cast<unsigned>(c.access) << kAccessShift) |
                                          (static_cast<unsigned>(c.modeBits) << kModeShift) |
                                          (c.bcd ? kBcdBit : 0u));
  if (LevelAt(c, k)) status |= kStatusOut;
  if (k < c.nullUntil) status |= kStatusNullCount;
  return status;
}

// --- Changes -------------------------------------------------------------------------------

void Pit8254::TakePendingCount(Channel& c, std::int64_t k) {
  // Folds a pending count into the loaded one once its edge has come. Code that changes a channel
  // calls this first: there is one pending slot, and new boundaries must be computed from the wave
  // that is running now.
  if (!c.pending || k < c.pendingTick) return;
  c.loadTick = c.pendingTick;
  c.loadValue = c.pendingValue;
  c.startHigh = c.pendingHigh;
  c.pending = false;
}

// Saves the count and OUT level at edge k so that they stay visible until the next load. Call it
// while the old mode and load are still in place, since both values are computed from them.
void Pit8254::Hold(Channel& c, std::int64_t k) {
  TakePendingCount(c, k);
  c.heldCount = CountAt(c, k);
  c.heldOut = LevelAt(c, k);
}

// Begins counting at loadTick. It clears any pause and pending count, and leaves the held values
// and nullUntil to the caller, who normally calls Hold() first.
void Pit8254::Start(Channel& c, std::uint32_t count, std::int64_t loadTick) {
  c.running = true;
  c.loadTick = loadTick;
  c.loadValue = count;
  c.startHigh = true;
  c.paused = false;
  c.pending = false;
}

void Pit8254::ControlWord(std::uint8_t value, std::int64_t k) {
  unsigned select = static_cast<unsigned>(value) >> kSelectShift;
  // Select value 3 names no channel, so it must be diverted before channels_ is indexed.
  if (select == kReadBackSelect) return ReadBack(value, k);
  Channel& c = channels_[select];
  auto access = static_cast<Access>((static_cast<unsigned>(value) >> kAccessShift) & kAccessMask);
  if (access == Access::Latch) {
    // A latch not yet read is kept, so a second latch command before the read changes nothing. The
    // command leaves the channel's mode and counting untouched.
    if (!c.countLatched) {
      c.countLatch = Encode(c, CountAt(c, k));
      c.countLatched = true;
    }
    return;
  }
  // A control word resets the channel: the counting element stops where it is and waits for
  // a count, and OUT takes the mode's initial level.
  Hold(c, k);
  c.modeBits = static_cast<std::uint8_t>((static_cast<unsigned>(value) >> kModeShift) & kModeMask);
  // Modes 6 and 7 are aliases of 2 and 3; the written bits are kept apart for the status byte.
  c.mode = c.modeBits >= 6 ? c.modeBits - 4 : c.modeBits;
  c.access = access;
  c.bcd = (value & kBcdBit) != 0;
  c.running = false;
  c.paused = false;
  c.pending = false;
  c.countWritten = false;
  c.writeHigh = false;
  c.readHigh = false;
  c.countLatched = false;
  c.statusLatched = false;
  c.nullUntil = kNever;
  // Must come after Hold(), which stored the old mode's level here.
  c.heldOut = c.mode != 0;
  // The held count may come from a binary channel and must fit the new number format: 12345 held
  // over into BCD becomes 2345.
  c.heldCount %= Modulus(c);
}

void Pit8254::ReadBack(std::uint8_t value, std::int64_t k) {
  for (int i = 0; i < kChannels; ++i) {
    // The count and status bits are active low, so 0xC2 latches both for channel 0. All selected
    // channels are latched at the same edge k, and a latch still unread keeps its older value.
    if ((value & (kReadBackChannel0 << i)) == 0) continue;
    Channel& c = channels_[static_cast<std::size_t>(i)];
    if ((value & kReadBackNoCount) == 0 && !c.countLatched) {
      c.countLatch = Encode(c, CountAt(c, k));
      c.countLatched = true;
    }
    if ((value & kReadBackNoStatus) == 0 && !c.statusLatched) {
      c.statusLatch = Status(c, k);
      c.statusLatched = true;
    }
  }
}

void Pit8254::WriteCount(Channel& c, std::uint8_t value, std::int64_t k) {
  switch (c.access) {
    case Access::Low:
      return LoadCount(c, Decode(c, value), k);
    case Access::High:
      // The byte not written counts as 0, so in the single-byte modes a written 0 means the full
      // count.
      return LoadCount(c, Decode(c, static_cast<std::uint16_t>(value << 8)), k);
    case Access::Latch:
    case Access::LowHigh:
      break;
  }
  if (!c.writeHigh) {
    c.writeLow = value;
    c.writeHigh = true;
    if (c.mode == 0) {  // mode 0: the first byte stops the count and drops OUT at once
      Hold(c, k);
      c.running = false;
      c.heldOut = false;
    }
    return;
  }
  c.writeHigh = false;
  // Low byte 0x34 followed by high byte 0x12 loads 0x1234; nothing but mode 0 reacts before this
  // second byte.
  LoadCount(c, Decode(c, static_cast<std::uint16_t>(c.writeLow | (value << 8))), k);
}

void Pit8254::LoadCount(Channel& c, std::uint32_t count, std::int64_t k) {
  TakePendingCount(c, k);
  c.countRegister = count;
  c.countWritten = true;
  switch (c.mode) {
    case 0:
    case 4:
      // Loaded on the next clock edge, which does not count; a low gate holds it there.
      Hold(c, k);
      if (c.mode == 0) c.heldOut = false;
      // A mode 0 count of 4 written at edge 100 loads at 101 and raises OUT at 105.
      Start(c, count, k + 1);
      // Set after Start(), which clears the pause. pauseTick lies before the load edge, so with a
      // low gate the full count is loaded and then stays put.
      c.paused = !c.gate;
      c.pauseTick = k;
      c.nullUntil = k + 1;
      break;
    case 1:
    case 5:
      // A one-shot already running goes on with its old loadValue; only countRegister has changed.
      c.nullUntil = kNever;  // taken on the next trigger
      break;
    case 2:
    case 3:
      if (c.running && k < c.loadTick) {  // the load edge has not come yet: take this count
        c.loadValue = count;
      } else if (c.running) {
        // A new count waits for the end of the period (mode 2) or of the half (mode 3).
        const std::int64_t n = c.loadValue;
        const std::int64_t e = k - c.loadTick;
        const std::int64_t p = e % n;
        // Take mode 3, loadTick 101, count 5. A write at edge 107 has e = 6 and p = 1, inside the
        // three-clock high half, so the new count starts at 109 with a low half. A write at 109
        // has p = 3, in the low half, so it starts at 111, high again. In mode 2 a write at 107
        // waits until 111.
        std::int64_t boundary = c.loadTick + (e - p) + n;
        bool nextHigh = true;
        if (c.mode == 3) {
          std::int64_t first = FirstHalf(n, c.startHigh);
          if (p < first) {
            boundary = c.loadTick + (e - p) + first;
            nextHigh = !c.startHigh;
          } else {
            nextHigh = c.startHigh;
          }
        }
        // A further write before the boundary finds the same boundary and replaces this count, so
        // the last one written wins.
        c.pending = true;
        c.pendingTick = boundary;
        c.pendingValue = count;
        c.pendingHigh = nextHigh;
        c.nullUntil = boundary;
      } else if (c.gate) {
        Hold(c, k);
        Start(c, count, k + 1);
        c.nullUntil = k + 1;
      } else {
        c.nullUntil = kNever;  // taken when the gate rises
      }
      break;
    default:
      break;
  }
}

std::uint8_t Pit8254::ReadCount(Channel& c, std::int64_t k) {
  // A latched status is returned ahead of a count latched by the same read-back command, and does
  // not disturb the low/high byte order.
  if (c.statusLatched) {
    c.statusLatched = false;
    return c.statusLatch;
  }
  // Without a latch each byte comes from the live count at its own read, so a low and a high byte
  // may belong to different counts: 0x0100 falling to 0x00FF in between reads as 0x0000.
  std::uint16_t value = c.countLatched ? c.countLatch : Encode(c, CountAt(c, k));
  auto low = static_cast<std::uint8_t>(value & 0xFF);
  auto high = static_cast<std::uint8_t>(value >> 8);
  bool whole = true;
  std::uint8_t byte = low;
  switch (c.access) {
    case Access::Low:
      break;
    case Access::High:
      byte = high;
      break;
    case Access::Latch:
    case Access::LowHigh:
      byte = c.readHigh ? high : low;
      whole = c.readHigh;
      c.readHigh = !c.readHigh;
      break;
  }
  // In two-byte access the latch is kept until the high byte is read, so both bytes come from one
  // value.
  if (whole) c.countLatched = false;
  return byte;
}

// --- Ports, gates and queries ----------------------------------------------------------------

void Pit8254::CheckChannel(int channel) {
  if (channel < 0 || channel >= kChannels) {
    throw std::out_of_range("Pit8254: no timer channel " + std::to_string(channel));
  }
}

// WriteByte() and SetGate() call this and NotifyChanged() around the change with mutex_ released.
// Queries such as LevelAtTime() lock mutex_ themselves, so an observer asking for the level would
// otherwise block.
void Pit8254::NotifyBefore(int channel) {
  outs_[static_cast<std::size_t>(channel)].Before(clock_->Now());
}

void Pit8254::NotifyChanged(int channel) {
  outs_[static_cast<std::size_t>(channel)].After(clock_->Now());
}

std::shared_ptr<Signal> Pit8254::OutSignal(int channel) {
  CheckChannel(channel);
  // The returned pointer aliases the member signal but shares ownership of the whole timer, which
  // therefore must itself be owned by a shared_ptr.
  return {shared_from_this(), &outs_[static_cast<std::size_t>(channel)]};
}

std::vector<DevicePin> Pit8254::Pins() {
  std::vector<DevicePin> pins;
  for (int channel : {kSystemTimerChannel, kSpeakerChannel}) {
    std::shared_ptr<Signal> out = OutSignal(channel);
    // Braced initialisers are evaluated left to right, so the name is read before out is moved
    // from.
    pins.push_back({out->Name(), std::move(out), DevicePin::Naming::Board});
  }
  return pins;
}

std::uint8_t Pit8254::ReadByte(std::uint16_t port) {
  auto index = static_cast<unsigned>(port - kCounter0Port) & 0x03u;
  if (index == kChannels) return kOpenBus;
  std::lock_guard lock(mutex_);
  return ReadCount(channels_[index], TicksAt(clock_->Now()));
}

void Pit8254::WriteByte(std::uint16_t port, std::uint8_t value) {
  auto index = static_cast<unsigned>(port - kCounter0Port) & 0x03u;
  int changing = -1;  // the channel whose OUT may change course
  if (index < kChannels) {
    changing = static_cast<int>(index);
  } else {
    unsigned select = static_cast<unsigned>(value) >> kSelectShift;
    // Latch and read-back commands leave OUT alone, so they send no notices.
    bool latchOnly = ((static_cast<unsigned>(value) >> kAccessShift) & kAccessMask) == 0;
    if (select != kReadBackSelect && !latchOnly) changing = static_cast<int>(select);
  }
  if (changing >= 0) NotifyBefore(changing);
  {
    std::lock_guard lock(mutex_);
    // The time is read under the lock, so a thread that had to wait applies its write at the edge
    // where it takes effect.
    std::int64_t k = TicksAt(clock_->Now());
    if (index < kChannels) {
      WriteCount(channels_[index], value, k);
    } else {
      ControlWord(value, k);
    }
  }
  if (changing >= 0) NotifyChanged(changing);
}

void Pit8254::SetGate(int channel, bool level) {
  CheckChannel(channel);
  NotifyBefore(channel);
  SetGateLocked(channel, level);
  NotifyChanged(channel);
}

void Pit8254::SetGateLocked(int channel, bool level) {
  std::lock_guard lock(mutex_);
  Channel& c = channels_[static_cast<std::size_t>(channel)];
  // Only a change counts: setting a high gate high again neither triggers modes 1 and 5 nor
  // restarts modes 2 and 3. SetGate() sends its notices even so.
  if (c.gate == level) return;
  c.gate = level;
  std::int64_t k = TicksAt(clock_->Now());
  TakePendingCount(c, k);
  switch (c.mode) {
    case 0:
    case 4:  // the gate pauses and resumes counting
      if (!c.running) break;
      if (!level) {
        c.paused = true;
        c.pauseTick = k;
      } else if (c.paused) {
        std::int64_t stoppedFrom = std::max(c.pauseTick, c.loadTick);
        // Moves the load edge forward by the time spent stopped. Loaded at 10 with count 5, paused
        // at 12 and resumed at 20, loadTick becomes 18 and the count is still 3. The lower bound
        // of 0 covers a gate that rises again before the load edge.
        c.loadTick += std::max<std::int64_t>(0, k - stoppedFrom);
        c.paused = false;
      }
      break;
    case 1:
    case 5:  // a rising gate triggers: the count register is loaded on the next edge
      if (level && c.countWritten) {
        Hold(c, k);
        Start(c, c.countRegister, k + 1);
        // If a newly written count was waiting, it loads at this trigger; otherwise nullUntil
        // already has its edge and is left alone.
        if (c.nullUntil == kNever) c.nullUntil = k + 1;
      }
      break;
    case 2:
    case 3:  // a low gate holds OUT high; a rising gate restarts the count on the next edge
      if (!level) {
        Hold(c, k);
        c.running = false;
        c.pending = false;
        c.heldOut = true;
        // A count that had not been loaded yet now has to wait for the gate. It is not lost,
        // because the rising gate starts from countRegister, which holds the last count written.
        if (c.nullUntil > k) c.nullUntil = kNever;
      } else if (c.countWritten) {
        Hold(c, k);
        Start(c, c.countRegister, k + 1);
        if (c.nullUntil == kNever) c.nullUntil = k + 1;
      }
      break;
    default:
      break;
  }
}

bool Pit8254::Gate(int channel) const {
  CheckChannel(channel);
  std::lock_guard lock(mutex_);
  return channels_[static_cast<std::size_t>(channel)].gate;
}

bool Pit8254::Out(int channel) const {
  CheckChannel(channel);
  return LevelAtTime(channel, clock_->Now());
}

bool Pit8254::LevelAtTime(int channel, DeviceTime t) const {
  // Does not check channel; callers do. The present programming is applied to whatever t is given,
  // so a time before the last load yields the held level, not the level OUT had then.
  std::lock_guard lock(mutex_);
  return LevelAt(channels_[static_cast<std::size_t>(channel)], TicksAt(t));
}

double Pit8254::OutHighFraction(int channel, DeviceTime from, DeviceTime to) const {
  CheckChannel(channel);
  std::lock_guard lock(mutex_);
  return HighFraction(channels_[static_cast<std::size_t>(channel)], from, to);
}

Pit8254::Waveform Pit8254::OutWaveform(int channel) const {
  CheckChannel(channel);
  std::lock_guard lock(mutex_);
  Waveform w;
  // Copies the channel, so the waveform can be evaluated later without the lock and does not see
  // subsequent writes.
  w.channel_ = channels_[static_cast<std::size_t>(channel)];
  return w;
}

double Pit8254::Waveform::HighFraction(DeviceTime from, DeviceTime to) const {
  return Pit8254::HighFraction(channel_, from, to);
}

double Pit8254::HighFraction(const Channel& c, DeviceTime from, DeviceTime to) {
  TickPosition a = PositionAt(from);
  // An empty or reversed interval has no length to divide by, so the level at from decides.
  if (to <= from) return LevelAt(c, a.tick) ? 1.0 : 0.0;
  TickPosition b = PositionAt(to);
  // Whole edges a.tick .. b.tick - 1, less the part of a.tick's period before from, plus the
  // part of b.tick's period before to.
  double high = static_cast<double>(HighTicks(c, a.tick, b.tick));
  if (LevelAt(c, a.tick)) high -= a.fraction;
  if (LevelAt(c, b.tick)) high += b.fraction;
  double span = static_cast<double>(b.tick - a.tick) + b.fraction - a.fraction;
  return std::clamp(high / span, 0.0, 1.0);
}

std::optional<DeviceTime> Pit8254::NextOutEdge(int channel) const {
  CheckChannel(channel);
  return NextEdgeAfter(channel, clock_->Now());
}

std::optional<DeviceTime> Pit8254::NextEdgeAfter(int channel, DeviceTime t) const {
  std::lock_guard lock(mutex_);
  const Channel& c = channels_[static_cast<std::size_t>(channel)];
  const std::int64_t now = TicksAt(t);
  Pieces ps = OutPieces(c);
  for (int i = 0; i < ps.size; ++i) {
    const Piece& p = ps.piece[static_cast<std::size_t>(i)];
    std::int64_t end = i + 1 < ps.size ? ps.piece[static_cast<std::size_t>(i + 1)].from : kNever;
    // The search is strictly after t, so a caller that passes the time of one edge gets the
    // following one.
    std::int64_t first = std::max(now + 1, p.from);
    if (first >= end) continue;
    if (first == p.from) {  // the piece starts after now: does OUT change where it starts?
      // Index i - 1 is valid: piece 0 starts at kAlways, so it never starts after now.
      const Piece& before = ps.piece[static_cast<std::size_t>(i - 1)];
      if (PieceLevel(p, p.from) != PieceLevel(before, p.from - 1)) return TickTime(p.from);
      // The boundary edge has been dealt with; staying on it would give offset 0, which the wave
      // arithmetic below would report as a change.
      ++first;
    }
    // A wave with an empty part is constant, as in mode 2 with a count of 1, where firstLen is 0.
    if (p.period == 0 || p.firstLen <= 0 || p.firstLen >= p.period || first >= end) continue;
    // Inside a wave OUT changes at offsets firstLen and period (modulo period).
    std::int64_t offset = first - p.from;
    std::int64_t r = offset % p.period;
    // With period 5 and firstLen 3, offset 1 leads to 3, offset 4 to 5, and offset 5 is itself a
    // change because a new period starts there.
    std::int64_t change = r == 0 ? offset : offset - r + (r <= p.firstLen ? p.firstLen : p.period);
    // A change at or beyond the end belongs to the next piece, whose start is compared in the next
    // pass.
    if (p.from + change < end) return TickTime(p.from + change);
  }
  return std::nullopt;
}

}  // namespace sim
