// SPDX-License-Identifier: MIT
// The simulated speaker's audio for the commands that sound it (sound, play, console): --wav
// FILE records it, --play plays it on the sound device.
//
// A recording that cannot be started fails the command before any tone (exit 1); one that
// cannot be finished in full fails it after (exit 1, the file holding what was written). No
// sound device for --play is only a warning, as are tones with neither --wav nor --play. The recording is finished on every way out, stop
// signals included, after the speaker has been switched off.
#pragma once

#include <string>

#include "tools/run_context.h"

namespace CLI {
class App;
}

namespace tool {

struct AudioOptions {
  std::string wavPath;  // where the simulated PC records its speaker; empty for none
  bool play = false;    // also play the simulated speaker live, where there is a sound device
};

// Adds --wav FILE (an empty name is a usage error) and --play to command.
void AddAudioOptions(CLI::App& command, AudioOptions& audio);

// Starts the audio asked for; says on standard error what could not be done. Returns false
// when the recording cannot be written. tonesFollow: the command sounds the speaker for sure
// (sound, play), so that on the simulated PC, where a tone is only heard with --play and only
// kept with --wav, tones that would go nowhere are said to (with how to hear or keep them).
bool StartAudio(RunContext& context, const AudioOptions& audio, bool tonesFollow = false);

// Switches the speaker off and finishes the audio: says where the recording is on standard
// output, or why it is not whole on standard error. Returns false in that second case.
bool FinishAudio(RunContext& context);

}  // namespace tool
