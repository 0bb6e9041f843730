/*
 * Parses FREQ:MS items and plays a list of them on one component, driven by ToneOptions. PlayTones
 * sets up stop signals, machine, audio and trace in that order, then opens the component in an
 * inner block. Leaving that block silences the speaker before the audio is stopped and the status
 * returned.
 */
#include "tools/tone_commands.h"

#include <cstdio>
#include <iostream>
#include <optional>

#include "kelvara/kelvara.h"
#include "tools/machine.h"
#include "tools/numbers.h"
#include "tools/stop_signals.h"
#include "tools/trace.h"
#include "winapi/sleep.h"

namespace tool {
namespace {

constexpr int kExitSignalBase = 128;

// Switches the speaker off when the command ends, whichever way it ends.
class SpeakerOffGuard {
 public:
  explicit SpeakerOffGuard(Kelvara::TKelvara& k) : k_(k) {}
  ~SpeakerOffGuard() {
    if (k_.IsDriverOpen()) k_.SpeakerOff();
  }
  SpeakerOffGuard(const SpeakerOffGuard&) = delete;
  SpeakerOffGuard& operator=(const SpeakerOffGuard&) = delete;

 private:
  Kelvara::TKelvara& k_;
};

}  // namespace

// Splits at the first colon, so "523:200" gives 523 and 200. On failure tone is left unchanged.
bool ParseTone(const std::string& text, Tone& tone) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  auto frequency = ParseNumber(std::string_view(text).substr(0, colon), 0xFFFF);
  auto duration = ParseNumber(std::string_view(text).substr(colon + 1), 0xFFFFFFFF);
  if (!frequency || !duration) return false;
  tone = {static_cast<unsigned>(*frequency), static_cast<unsigned>(*duration)};
  return true;
}

int PlayTones(const ToneOptions& options, const std::vector<Tone>& tones) {
  // Comes first because StopSignals must exist before any other thread starts.
  StopSignals stop;
  Machine machine(options.machine);
  if (!options.wavPath.empty() || options.play) {
    std::string problem = machine.StartAudio(options.wavPath, options.play);
    // An audio problem is only reported; the tones still play.
    if (!problem.empty()) std::cerr << "kelvara: " << problem << "\n";
  }
  std::optional<RequestTrace> trace;
  if (options.trace) trace.emplace();
  int status = 0;
  {
    Kelvara::TKelvara k(nullptr);
    if (!k.OpenDriver()) return 1;
    // Declared after k, so it is destroyed first, while the component can still switch the speaker
    // off.
    SpeakerOffGuard off(k);
    for (const Tone& t : tones) {
      if (stop.Requested()) break;
      if (t.frequency == 0) {
        winapi::Sleep(t.duration);
      } else {
        k.Sound(static_cast<std::uint16_t>(t.frequency), t.duration);
      }
    }
  }
  // SIGINT is signal 2, giving 128 + 2 = 130.
  if (stop.Requested()) status = kExitSignalBase + stop.Signal();
  std::string where = machine.StopAudio();
  if (!where.empty()) std::cout << where << "\n";
  return status;
}

}  // namespace tool
