#include "tools/commands.h"

namespace tool {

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
}

}  // namespace tool
