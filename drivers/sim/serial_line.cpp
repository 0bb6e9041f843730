// SPDX-License-Identifier: MIT
#include "drivers/sim/serial_line.h"

#include <bit>

namespace sim {

namespace {

// Turns a character into a frame of line levels and computes from it, for the time asked about,
// the level and the next edge; nothing is scheduled per bit. StartCharacter builds the frame and
// stores it between the two notices. LevelAt and NextEdgeAfter lock mutex_, find the bit with
// BitAt and read it from levels.
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t kDivisorZero = 65536;
constexpr std::uint8_t kWordLengthMask = 0x03;
constexpr unsigned kMinDataBits = 5;
constexpr std::uint8_t kParityEnable = 0x08;
constexpr std::uint8_t kEvenParity = 0x10;
constexpr std::uint8_t kStickParity = 0x20;

}  // namespace

void SerialLine::StartCharacter(DeviceTime at, std::uint8_t data, std::uint8_t lcr,
                                std::uint16_t divisor) {
  Frame frame;
  frame.start = at;
  frame.divisor = divisor == 0 ? kDivisorZero : divisor;
  const unsigned dataBits = kMinDataBits + (lcr & kWordLengthMask);
  const std::uint32_t value = data & ((1U << dataBits) - 1);
  frame.levels = value << 1;  // bit 0, the start bit, is low
  frame.bits = 1 + dataBits;
  if ((lcr & kParityEnable) != 0) {
    bool parity;
    if ((lcr & kStickParity) != 0) {
      parity = (lcr & kEvenParity) == 0;  // stick: 1 with odd selected, 0 with even
    } else {
      // Only the data bits kept by the mask count. For 0x41 with lcr 0x0B (8 bits, odd), two ones
      // make parity high: levels goes from 0x82 to 0x282.
      const bool oddOnes = (std::popcount(value) & 1) != 0;
      parity = (lcr & kEvenParity) != 0 ? oddOnes : !oddOnes;
    }
    if (parity) frame.levels |= 1U << frame.bits;
    ++frame.bits;
  }
  // Observers still read the old character here. Neither notice holds mutex_, since an observer
  // may call LevelAt, which locks it.
  NotifyBefore(at);
  {
    std::lock_guard lock(mutex_);
    frame_ = frame;
  }
  NotifyChanged(at);
}

DeviceTime SerialLine::BitStart(const Frame& frame, unsigned k) const {
  const std::int64_t halfBitRate = 2 * static_cast<std::int64_t>(baseBitRate_);
  const std::int64_t halfBits = 2 * static_cast<std::int64_t>(k);
  return frame.start +
         DeviceTime{(halfBits * frame.divisor * kNanosecondsPerSecond + halfBitRate / 2) /
                    halfBitRate};
}

int SerialLine::BitAt(const Frame& frame, DeviceTime t) const {
  if (frame.bits == 0 || t < frame.start) return -1;
  // The division truncates but BitStart rounds to nearest, so the guess can be low. At base rate
  // 115200 and divisor 1, 17361 ns gives 1, yet bit 2 starts at 17361, so the second loop steps to
  // 2.
  const std::int64_t guess = (t - frame.start).count() * baseBitRate_ /
                             (frame.divisor * kNanosecondsPerSecond);
  if (guess >= static_cast<std::int64_t>(frame.bits) + 1) return static_cast<int>(frame.bits);
  int k = static_cast<int>(guess);
  while (k > 0 && BitStart(frame, static_cast<unsigned>(k)) > t) --k;
  while (k < static_cast<int>(frame.bits) && BitStart(frame, static_cast<unsigned>(k + 1)) <= t) ++k;
  return k;
}

bool SerialLine::LevelAt(DeviceTime t) const {
  std::lock_guard lock(mutex_);
  const int k = BitAt(frame_, t);
  if (k < 0 || k >= static_cast<int>(frame_.bits)) return true;
  return ((frame_.levels >> k) & 1U) != 0;
}

std::optional<DeviceTime> SerialLine::NextEdgeAfter(DeviceTime t) const {
  std::lock_guard lock(mutex_);
  const int k = BitAt(frame_, t);
  if (k >= static_cast<int>(frame_.bits)) return std::nullopt;
  // Level of bit k (mark before the start); the next bit boundary where it differs.
  const bool level = k < 0 ? true : ((frame_.levels >> k) & 1U) != 0;
  // Equal neighbours are skipped. A low last bit ends in an edge to mark; a high one gives none.
  for (int next = k + 1; next <= static_cast<int>(frame_.bits); ++next) {
    const bool nextLevel =
        next == static_cast<int>(frame_.bits) ? true : ((frame_.levels >> next) & 1U) != 0;
    if (nextLevel != level) return BitStart(frame_, static_cast<unsigned>(next));
  }
  return std::nullopt;
}

}  // namespace sim
