// SPDX-License-Identifier: MIT
#include "tools/commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

namespace tool {
namespace {

// The commands that run no machine: the per-run options mean nothing to them (and --vcd is
// refused by each).
constexpr std::array<std::string_view, 2> kRunNoMachine = {"palette", "convert"};

}  // namespace

void AddAllCommands(CommandLine& line) {
  AddPortCommands(line);
  AddConsoleCommand(line);
  AddSoundCommand(line);
  AddPlayCommand(line);
  AddIrqCommand(line);
  AddLptCommand(line);
  AddDemoCommand(line);
  AddPaletteCommand(line);
  AddFormCommand(line);
  AddConvertCommand(line);
  AddRunCommand(line);
  // Each command that runs a machine lists the per-run options in its own help too, and so do
  // its subcommands (lpt print).
  std::function<void(CLI::App&)> addRunOptionsHelp = [&](CLI::App& command) {
    const std::string footer = command.get_footer();
    command.footer(footer + (footer.empty() ? "" : "\n") + RunOptionsHelp());
    for (CLI::App* sub : command.get_subcommands({})) addRunOptionsHelp(*sub);
  };
  for (CLI::App* command : line.app.get_subcommands({})) {
    if (std::find(kRunNoMachine.begin(), kRunNoMachine.end(), command->get_name()) ==
        kRunNoMachine.end()) {
      addRunOptionsHelp(*command);
    }
  }
}

}  // namespace tool
