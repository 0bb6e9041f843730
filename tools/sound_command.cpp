// SPDX-License-Identifier: MIT
// kelvara sound FREQ MS: one tone through the component's Sound.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/arguments.h"
#include "tools/commands.h"
#include "tools/tones.h"

namespace tool {

// The callback runs during parsing, after this function has returned. The arguments therefore live
// in a shared_ptr that the callback holds, while run and status are references into line, which
// must outlive the parsing.
void AddSoundCommand(CommandLine& line) {
  struct Arguments {
    std::string frequency, duration;
    AudioOptions audio;
  };
  // The limits match the types further on: 65535 is the most that the 16-bit frequency of Sound
  // can hold, and 4294967295 ms fills a 32-bit duration.
  constexpr std::uint64_t kMaxFrequency = 0xFFFF, kMaxDuration = 0xFFFFFFFF;
  auto args = std::make_shared<Arguments>();
  RunOptions& run = line.run;
  int& status = line.status;
  auto* sound = line.app.add_subcommand("sound", "play one tone: FREQ Hz for MS milliseconds");
  sound->add_option("FREQ", args->frequency, "frequency in Hz, " + RangeText(1, kMaxFrequency))
      ->type_name("NUMBER")
      ->required();
  sound->add_option("MS", args->duration, "duration in milliseconds, " + RangeText(0, kMaxDuration))
      ->type_name("NUMBER")
      ->required();
  AddAudioOptions(*sound, args->audio);
  sound->footer(
      "Below 19 Hz the timer divisor does not fit in 16 bits and wraps, as the component "
      "computes it: 18 Hz sounds near 1587 Hz (the tool warns).\n"
      "Example: kelvara sound 440 500 --wav a440.wav");
  sound->callback([args, &run, &status] {
    // The range starts at 1, so the rest that PlayTones makes of frequency 0 cannot be asked for
    // here; a duration of 0 is accepted.
    auto frequency = static_cast<unsigned>(Argument(args->frequency, 1, kMaxFrequency, "FREQ"));
    auto duration = static_cast<unsigned>(Argument(args->duration, 0, kMaxDuration, "MS"));
    status = PlayTones(run, args->audio, {{frequency, duration}});
  });
}

}  // namespace tool
