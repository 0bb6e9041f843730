// SPDX-License-Identifier: MIT
#include "tools/audio.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace tool {

// Carries the audio options from the command line to the machine and back out as messages. The
// parsed AudioOptions go to StartAudio before the tones, and FinishAudio ends the recording after
// them. Problems go to standard error, and the returned bool tells the caller whether the
// recording is still good.
void AddAudioOptions(CLI::App& command, AudioOptions& audio) {
  command
      .add_option("--wav", audio.wavPath,
                  "record the simulated speaker to this WAV file (replaced if it exists)")
      ->type_name("FILE")
      ->check([](const std::string& path) {
        // CLI11 takes an empty string from a check as acceptance and other text as the error.
        return path.empty() ? std::string("needs a file name") : std::string();
      });
  command.add_flag("--play", audio.play, "also play the simulated speaker on the sound device");
}

bool StartAudio(RunContext& context, const AudioOptions& audio, bool tonesFollow) {
  // A real PC's speaker sounds by itself; the simulated PC's is heard or kept only if asked.
  const bool unheardUnlessAsked = tonesFollow && context.Pc() != nullptr;
  if (audio.wavPath.empty() && !audio.play) {
    if (unheardUnlessAsked) {
      std::cerr << "kelvara: the simulated speaker's tones go nowhere: add --play to hear them "
                   "on the sound device, or --wav FILE to keep them\n";
    }
    return true;
  }
  Machine::AudioProblems problems = context.Machine().StartAudio(audio.wavPath, audio.play);
  // A failed recording ends the start here, before any playback problem is reported; a playback
  // problem alone still returns true.
  if (!problems.recording.empty()) {
    std::cerr << "kelvara: --wav: " << problems.recording << "\n";
    return false;
  }
  if (!problems.playback.empty()) {
    std::cerr << "kelvara: " << problems.playback;
    // With a WAV file the tones are still kept, so only the playback problem is reported.
    if (audio.wavPath.empty() && unheardUnlessAsked) {
      std::cerr << "; the tones go nowhere: add --wav FILE to keep them";
    }
    std::cerr << "\n";
  }
  return true;
}

bool FinishAudio(RunContext& context) {
  // The speaker off first, so that the recording ends in silence.
  context.SpeakerOff();
  // Holds the reason on failure and the message for standard output on success; when empty on
  // success, nothing is printed.
  std::string report;
  bool ok = context.Machine().StopAudio(report);
  if (!ok) {
    std::cerr << "kelvara: the recording is not complete: " << report << "\n";
  } else if (!report.empty()) {
    std::cout << report << "\n";
  }
  return ok;
}

}  // namespace tool
