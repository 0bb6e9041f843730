// SPDX-License-Identifier: MIT
// Playing tones, shared by kelvara sound FREQ MS and kelvara play FREQ:MS ... (frequency 0 a
// rest). The speaker is switched off on every way out, stop signals included, and a recording
// (audio.h) is finished on every way out too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/audio.h"
#include "tools/run_context.h"

namespace tool {

struct Tone {
  unsigned frequency;  // Hz; 0 is a rest
  unsigned duration;   // ms
};

// The lowest frequency whose timer divisor fits in 16 bits.
inline constexpr unsigned kMinExactFrequency = 19;

// Parses FREQ:MS; false on a bad or out-of-range item.
bool ParseTone(const std::string& text, Tone& tone);

// For a frequency of 1 to 18 Hz: the warning that Sound's divisor wraps, with the tone that
// sounds instead ("18 Hz is below 19 Hz: the timer divisor 66288 wraps to 752, which sounds
// 1586.7 Hz"). Nothing for 0 and from 19 Hz up.
std::optional<std::string> WrappedFrequencyWarning(unsigned frequency);

// Plays tones in order on one component. Returns the exit status: 0, 1 when the driver could
// not be opened or the recording could not be written, 128 + N when stopped by signal N.
int PlayTones(const RunOptions& run, const AudioOptions& audio, const std::vector<Tone>& tones);

}  // namespace tool
