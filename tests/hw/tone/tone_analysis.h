// SPDX-License-Identifier: MIT
// Finding the tones in a recording of the PC speaker.
//
// The speaker gives a square wave. The analysis cuts the signal at the middle of its range,
// with some hysteresis, finds the rising edges, and groups runs of periods that agree with each
// other into tones: a tone's frequency is its periods counted over the time from its first edge
// to its last. Runs shorter than minPeriods (the moment a divisor is loaded, say) are left out.
// The recorder may drop the silence between tones; a change of period is where a tone ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tone {

struct Tone {
  double startSeconds;
  double durationSeconds;
  double frequency;
  std::size_t periods;
};

struct ToneOptions {
  std::size_t minPeriods = 20;
  double periodTolerance = 0.1;  // a period further than this from the tone's mean ends it
};

std::vector<Tone> FindTones(const std::vector<std::int16_t>& samples, unsigned sampleRate,
                            ToneOptions options = {});

}  // namespace tone
