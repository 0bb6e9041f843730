// kelvara play FREQ:MS ...: tones and rests in order on one component.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/arguments.h"
#include "tools/commands.h"
#include "tools/tones.h"

namespace tool {

void AddPlayCommand(CommandLine& line) {
  struct Arguments {
    std::vector<std::string> tones;
    ToneOptions audio;
  };
  auto args = std::make_shared<Arguments>();
  RunOptions& run = line.run;
  int& status = line.status;
  auto* play =
      line.app.add_subcommand("play", "play tones and rests given as FREQ:MS (0 is a rest)");
  play->add_option("TONE", args->tones, "FREQ:MS, e.g. 440:250 0:100 523:250")->required();
  AddAudioOptions(*play, args->audio);
  play->callback([args, &run, &status] {
    std::vector<Tone> list;
    for (const std::string& t : args->tones) {
      Tone tone{};
      if (!ParseTone(t, tone)) {
        throw UsageError("bad tone '" + t + "': expects FREQ:MS, FREQ 0 to 65535");
      }
      list.push_back(tone);
    }
    status = PlayTones(run, args->audio, list);
  });
}

}  // namespace tool
