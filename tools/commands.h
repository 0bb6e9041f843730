// SPDX-License-Identifier: MIT
// The tool's commands, one file each. Every Add function declares one command (or one family,
// as inb/inw/inl and outb/outw/outl) on the tool's app: its arguments, its help, and the
// callback that runs it. A command that drives the component runs it inside a RunContext made
// from the parsed per-run options (run_context.h), and leaves its exit status (exit_status.h)
// in status.
#pragma once

#include "tools/run_context.h"

namespace CLI {
class App;
}

namespace tool {

// What every command is added with: the app, the per-run options parsing fills in, and where
// the command's exit status goes. All three outlive the parse.
struct CommandLine {
  CLI::App& app;
  RunOptions& run;
  int& status;
};

void AddPortCommands(CommandLine& line);    // port_command.cpp: inb inw inl outb outw outl
void AddConsoleCommand(CommandLine& line);  // console_command.cpp
void AddSoundCommand(CommandLine& line);    // sound_command.cpp
void AddPlayCommand(CommandLine& line);     // play_command.cpp
void AddIrqCommand(CommandLine& line);      // irq_command.cpp
void AddLptCommand(CommandLine& line);      // lpt_command.cpp: lpt print, lpt loopback
void AddDemoCommand(CommandLine& line);     // demo_command.cpp
void AddPaletteCommand(CommandLine& line);  // palette_command.cpp
void AddFormCommand(CommandLine& line);     // form_command.cpp
void AddConvertCommand(CommandLine& line);  // convert_command.cpp
void AddRunCommand(CommandLine& line);      // run_command.cpp

// Every command above, in the order the help lists them.
void AddAllCommands(CommandLine& line);

}  // namespace tool
