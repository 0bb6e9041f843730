// kelvara sound FREQ MS: one tone through the component's Sound.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/arguments.h"
#include "tools/commands.h"
#include "tools/tones.h"

namespace tool {

void AddSoundCommand(CommandLine& line) {
  struct Arguments {
    std::string frequency, duration;
    ToneOptions tones;
  };
  auto args = std::make_shared<Arguments>();
  RunOptions& run = line.run;
  int& status = line.status;
  auto* sound = line.app.add_subcommand("sound", "play one tone: FREQ Hz for MS milliseconds");
  sound->add_option("FREQ", args->frequency, "frequency in Hz, 1 to 65535")->required();
  sound->add_option("MS", args->duration, "duration in milliseconds")->required();
  AddAudioOptions(*sound, args->tones);
  sound->callback([args, &run, &status] {
    auto frequency = static_cast<unsigned>(Argument(args->frequency, 0xFFFF, "frequency"));
    if (frequency == 0) throw UsageError("frequency 0 is a division by zero; use 1 to 65535");
    auto duration = static_cast<unsigned>(Argument(args->duration, 0xFFFFFFFF, "duration"));
    status = PlayTones(run, args->tones, {{frequency, duration}});
  });
}

}  // namespace tool
