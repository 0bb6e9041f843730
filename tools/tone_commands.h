// The tone commands: kelvara sound FREQ MS and kelvara play FREQ:MS ... (frequency 0 a rest).
// The speaker is switched off on every way out, Ctrl-C and SIGTERM included.
#pragma once

#include <string>
#include <vector>

namespace tool {

struct ToneOptions {
  std::string machine = "sim";
  bool trace = false;
  std::string wavPath;  // where the simulated PC records its speaker; empty for none
  bool play = false;    // also play the simulated speaker live, where there is a sound device
};

struct Tone {
  unsigned frequency;  // Hz; 0 is a rest
  unsigned duration;   // ms
};

// Parses FREQ:MS; nullopt-like false on a bad or out-of-range item.
bool ParseTone(const std::string& text, Tone& tone);

// Plays tones in order on one component. Returns the exit status: 0, 1 when the driver could
// not be opened, 130 or 143 when stopped by SIGINT or SIGTERM.
int PlayTones(const ToneOptions& options, const std::vector<Tone>& tones);

}  // namespace tool
