// Playing tones, shared by kelvara sound FREQ MS and kelvara play FREQ:MS ... (frequency 0 a
// rest). The speaker is switched off on every way out, stop signals included, and a recording
// is finished on every way out too.
#pragma once

#include <string>
#include <vector>

#include "tools/run_context.h"

namespace CLI {
class App;
}

namespace tool {

struct ToneOptions {
  std::string wavPath;  // where the simulated PC records its speaker; empty for none
  bool play = false;    // also play the simulated speaker live, where there is a sound device
};

struct Tone {
  unsigned frequency;  // Hz; 0 is a rest
  unsigned duration;   // ms
};

// Parses FREQ:MS; false on a bad or out-of-range item.
bool ParseTone(const std::string& text, Tone& tone);

// Adds --wav and --play to a tone command.
void AddAudioOptions(CLI::App& command, ToneOptions& tones);

// Plays tones in order on one component. Returns the exit status: 0, 1 when the driver could
// not be opened, 128 + N when stopped by signal N.
int PlayTones(const RunOptions& run, const ToneOptions& options, const std::vector<Tone>& tones);

}  // namespace tool
