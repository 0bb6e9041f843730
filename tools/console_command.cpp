// kelvara console [FILE]: the console (console.h) on standard input or a script.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>

#include "tools/commands.h"
#include "tools/console.h"
#include "tools/lpt_devices.h"

namespace tool {
namespace {

int ConsoleCommand(const RunOptions& options, const std::string& file) {
  std::ifstream input;
  if (!file.empty()) {
    input.open(file);
    if (!input) {
      std::cerr << "kelvara: cannot open '" << file << "'\n";
      return kExitFailed;
    }
  }
  // The console may sound the speaker (Sound, SpeakerOn, a write to port 0x61): a stop signal
  // ends a tone or a wait at once, and the guard leaves the speaker off however the run ends.
  RunContext context(options, {.stopSignals = true, .speaker = true});
  Console console(std::cout, std::cerr);
  console.AddCommand("attach", AttachCommand(context));  // a device on the simulated LPT1
  console.SetStopCheck([&context] { return context.StopRequested(); });
  int status = console.Run(file.empty() ? std::cin : input);
  return context.Status(status);
}

}  // namespace

void AddConsoleCommand(CommandLine& line) {
  auto file = std::make_shared<std::string>();
  RunOptions& run = line.run;
  int& status = line.status;
  auto* console = line.app.add_subcommand("console", "run component calls read one a line");
  console->add_option("FILE", *file, "script to read instead of standard input");
  console->callback([file, &run, &status] { status = ConsoleCommand(run, *file); });
}

}  // namespace tool
