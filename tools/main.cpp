// SPDX-License-Identifier: MIT
// kelvara: the command-line tool. Port reads and writes, a console of the component's calls,
// tones, an interrupt counter, the design-time commands and a demo, on the simulated PC by
// default. Each command lives in a file of its own (commands.h); this file parses and maps
// errors to the exit statuses of exit_status.h.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "tools/arguments.h"
#include "tools/commands.h"
#include "tools/exit_status.h"
#include "tools/numbers.h"
#include "tools/run_context.h"

namespace {

// Where a usage error points: the help of the command it was given to ("kelvara lpt print
// --help"), or the tool's own before any command.
std::string SeeHelp(const CLI::App& app) {
  std::string command = "kelvara";
  for (const CLI::App* level = &app;;) {
    const std::vector<CLI::App*> chosen = level->get_subcommands();
    if (chosen.empty()) break;
    level = chosen.front();
    command += " " + level->get_name();
  }
  return " (see " + command + " --help)";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kelvara: x86 port I/O, an interrupt line and PC-speaker tones through TKelvara"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("kelvara ") + KELVARA_VERSION);
  app.footer(std::string("Numbers are ") + tool::kNumberFormats +
             "; a leading 0 (010) is refused, since C tools read it as octal.\n"
             "Each command has its own help and an example: kelvara COMMAND --help.");
  tool::RunOptions run;
  run.tool = std::string("kelvara ") + KELVARA_VERSION;
  for (int i = 0; i < argc; ++i) run.scenario += (i == 0 ? "kelvara" : std::string(" ") + argv[i]);
  int status = tool::kExitOk;
  tool::CommandLine line{app, run, status};
  tool::AddRunOptions(app, run);
  tool::AddAllCommands(line);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --help-all, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // With no command named, a word CLI11 could not place is the command the user meant.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      std::cerr << "kelvara: unknown command '" << app.remaining().front()
                << "' (see kelvara --help)\n";
    } else {
      std::cerr << "kelvara: " << e.what() << SeeHelp(app) << "\n";
    }
    return tool::kExitUsage;
  } catch (const tool::UsageError& e) {
    std::cerr << "kelvara: " << e.what() << SeeHelp(app) << "\n";
    return tool::kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "kelvara: " << e.what() << "\n";
    return tool::kExitFailed;
  }
  return status;
}
