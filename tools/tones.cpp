#include "tools/tones.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "kelvara/kelvara.h"
#include "tools/numbers.h"
#include "winapi/sleep.h"

namespace tool {

bool ParseTone(const std::string& text, Tone& tone) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  auto frequency = ParseNumber(std::string_view(text).substr(0, colon), 0xFFFF);
  auto duration = ParseNumber(std::string_view(text).substr(colon + 1), 0xFFFFFFFF);
  if (!frequency || !duration) return false;
  tone = {static_cast<unsigned>(*frequency), static_cast<unsigned>(*duration)};
  return true;
}

void AddAudioOptions(CLI::App& command, ToneOptions& tones) {
  command.add_option("--wav", tones.wavPath, "record the simulated speaker to this WAV file");
  command.add_flag("--play", tones.play, "also play the simulated speaker on the sound device");
}

int PlayTones(const RunOptions& run, const ToneOptions& options, const std::vector<Tone>& tones) {
  RunContext context(run, {.stopSignals = true, .speaker = true});
  if (!options.wavPath.empty() || options.play) {
    std::string problem = context.Machine().StartAudio(options.wavPath, options.play);
    if (!problem.empty()) std::cerr << "kelvara: " << problem << "\n";
  }
  int status = kExitOk;
  {
    Kelvara::TKelvara k(nullptr);
    if (k.OpenDriver()) {
      for (const Tone& t : tones) {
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
  // The speaker off before the recording ends, so that the file ends in silence.
  context.SpeakerOff();
  std::string where = context.Machine().StopAudio();
  if (!where.empty()) std::cout << where << "\n";
  return context.Status(status);
}

}  // namespace tool
