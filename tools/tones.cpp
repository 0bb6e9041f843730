// SPDX-License-Identifier: MIT
#include "tools/tones.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "kelvara/kelvara.h"
#include "tools/numbers.h"
#include "winapi/sleep.h"

namespace tool {
namespace {

constexpr double kTimerClockHz = 1193180.0;
constexpr std::uint64_t kDivisorRange = 0x10000;  // a divisor of 0 counts 65536

}  // namespace

// Splits at the first colon, so "440:500" gives 440 Hz for 500 ms. tone is written only when both
// numbers parse, and keeps its old value otherwise.
bool ParseTone(const std::string& text, Tone& tone) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  auto frequency = ParseNumber(std::string_view(text).substr(0, colon), 0xFFFF);
  auto duration = ParseNumber(std::string_view(text).substr(colon + 1), 0xFFFFFFFF);
  if (!frequency || !duration) return false;
  tone = {static_cast<unsigned>(*frequency), static_cast<unsigned>(*duration)};
  return true;
}

std::optional<std::string> WrappedFrequencyWarning(unsigned frequency) {
  // Turning 0 away here also keeps it out of the division below.
  if (frequency == 0 || frequency >= kMinExactFrequency) return std::nullopt;
  // As Sound computes it: rounded to nearest, ties to even, then the low 16 bits.
  auto divisor = static_cast<std::uint64_t>(std::nearbyint(kTimerClockHz / frequency));
  // For 10 Hz the divisor is 119318, which wraps to 53782 and sounds about 22.2 Hz.
  std::uint64_t wrapped = divisor % kDivisorRange;
  double sounds = kTimerClockHz / static_cast<double>(wrapped == 0 ? kDivisorRange : wrapped);
  char text[160];
  std::snprintf(text, sizeof text,
                "%u Hz is below %u Hz: the timer divisor %llu wraps to %llu, which sounds %.1f Hz",
                frequency, kMinExactFrequency, static_cast<unsigned long long>(divisor),
                static_cast<unsigned long long>(wrapped), sounds);
  return std::string(text);
}

int PlayTones(const RunOptions& run, const AudioOptions& audio, const std::vector<Tone>& tones) {
  for (const Tone& t : tones) {
    if (auto warning = WrappedFrequencyWarning(t.frequency)) {
      std::cerr << "kelvara: warning: " << *warning << "\n";
    }
  }
  RunContext context(run, {.stopSignals = true, .speaker = true});
  // On this early return the context's destructor still switches the speaker off and ends any
  // --vcd recording.
  if (!StartAudio(context, audio, true)) return kExitFailed;
  int status = kExitOk;
  {
    // The component is scoped so that it is gone before FinishAudio and Status run.
    Kelvara::TKelvara k(nullptr);
    if (k.OpenDriver()) {
      for (const Tone& t : tones) {
        // A stop wakes the Sleep in progress, and this check then keeps the next tone from
        // starting.
        if (context.StopRequested()) break;
        if (t.frequency == 0) {
          winapi::Sleep(t.duration);
        } else {
          k.Sound(static_cast<std::uint16_t>(t.frequency), t.duration);
        }
      }
    } else {
      status = kExitFailed;
    }
  }
  // Runs even when the driver did not open or a stop cut the tones short, because StartAudio has
  // succeeded by then.
  if (!FinishAudio(context)) status = kExitFailed;
  return context.Status(status);
}

}  // namespace tool
