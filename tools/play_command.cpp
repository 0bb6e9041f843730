// SPDX-License-Identifier: MIT
// kelvara play FREQ:MS ...: tones and rests in order on one component.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/arguments.h"
#include "tools/commands.h"
#include "tools/tones.h"

namespace tool {

// Registers the play command, whose callback turns the FREQ:MS words into one list of tones and
// passes it to PlayTones with the audio options.
void AddPlayCommand(CommandLine& line) {
  struct Arguments {
    std::vector<std::string> tones;
    AudioOptions audio;
  };
  const std::string toneWords = "FREQ:MS, FREQ in Hz " + RangeText(0, 0xFFFF) +
                                " (0 is a rest), MS in milliseconds 0 to 4294967295";
  // Shared with the callback, which runs after this function has returned and still needs the
  // parsed words.
  auto args = std::make_shared<Arguments>();
  RunOptions& run = line.run;
  int& status = line.status;
  auto* play =
      line.app.add_subcommand("play", "play tones and rests given as FREQ:MS (0 is a rest)");
  play->add_option("TONE", args->tones, toneWords)->type_name("FREQ:MS ...")->required();
  AddAudioOptions(*play, args->audio);
  play->footer("Example: kelvara play 523:200 0:50 659:200 784:400 --play");
  play->callback([args, &run, &status, toneWords] {
    // The whole list is parsed before anything plays, so a bad third tone stops the command before
    // the first is heard.
    std::vector<Tone> list;
    for (const std::string& t : args->tones) {
      Tone tone{};
      if (!ParseTone(t, tone)) throw UsageError("bad tone '" + t + "': expects " + toneWords);
      list.push_back(tone);
    }
    status = PlayTones(run, args->audio, list);
  });
}

}  // namespace tool
