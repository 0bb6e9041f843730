// SPDX-License-Identifier: MIT
#include <string>

#include "tests/hw/scenarios/scenarios.h"

namespace scenarios {
namespace {

constexpr std::uint16_t kSystemControlPort = 0x61;
constexpr std::uint8_t kSpeakerGateBits = 0x03;  // bit 0 timer 2 gate, bit 1 speaker data
constexpr std::uint16_t kTimerCommand = 0x43;
constexpr std::uint16_t kTimer2Data = 0x42;
// Read-back command: latch the status (not the count) of channel 2.
constexpr std::uint8_t kReadBackStatusChannel2 = 0xE8;
// Status bits 5..0: access low then high byte (11), mode 3 (011), binary.
constexpr std::uint8_t kStatusModeMask = 0x3F;
constexpr std::uint8_t kStatusLowHighMode3 = 0x36;

struct Tone {
  std::uint16_t frequency;
  std::uint16_t divisor;  // 1193180 / frequency, rounded
};
// 1193180 / 440 is 2711.8, rounded to 2712; 1193180 / 1000 is 1193.2, rounded to 1193.
constexpr Tone kTones[] = {{440, 2712}, {1000, 1193}};

}  // namespace

void RunSound(Kelvara::TKelvara& k, Report& report, std::uint32_t toneMs) {
  std::string frequencies;
  for (const Tone& tone : kTones) {
    k.Sound(tone.frequency, toneMs);
    frequencies += (frequencies.empty() ? "" : ",") + std::to_string(tone.frequency);
    report.Value("divisor-" + std::to_string(tone.frequency), tone.divisor);
  }
  report.Value("tones", frequencies);
  report.Value("tone-ms", toneMs);

  // The command has to come first: it latches the status that the next read of channel 2's data
  // port returns.
  k.WriteByte(kTimerCommand, kReadBackStatusChannel2);
  std::uint8_t status = k.ReadByte(kTimer2Data);
  report.Value("timer2-status", Hex(status & kStatusModeMask, 2));
  // Bits 7 and 6, the output level and the null-count flag, can vary and are masked off: 0xB6 and
  // 0x36 both pass.
  report.Check("timer2-square-wave", (status & kStatusModeMask) == kStatusLowHighMode3,
               Hex(status, 2));

  std::uint8_t control = k.ReadByte(kSystemControlPort);
  report.Value("speaker-gate-after", Hex(control & kSpeakerGateBits, 2));
  report.Check("speaker-off-after", (control & kSpeakerGateBits) == 0, Hex(control, 2));
}

}  // namespace scenarios
