// The tool's design-time commands, and the console's property commands.
//
//   kelvara palette [PACKAGE] [--bitmap FILE]
//       loads a package module as a form designer does (by default the Dorvent module beside
//       the tool) and lists its identity, its version data, and the palette pages and classes it
//       registers with each class's published properties; --bitmap writes the palette image of
//       the first class as a .bmp file.
//   kelvara form FILE
//       reads a text or binary form file on the machine (--machine, --trace as everywhere) and
//       prints each component's published properties afterwards. A generic form stands in for
//       the form file's root: it publishes, for every method name the form's events use, a
//       method that counts its calls, and the counts are printed with the events.
//   kelvara convert IN OUT
//       converts a form file between the binary and the text form (whichever IN is not).
//
// The console learns the property names Active, ActiveIRQ, IRQMasked and IRQ: "Active" prints
// the property, "Active = True" assigns it through its writer.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tool {

class Console;

// Adds the palette, form and convert commands to app. trace and machine are the tool's global
// options, read when a command runs; status receives the command's exit status.
void AddDesignCommands(CLI::App& app, const bool& trace, const std::string& machine, int& status);

// Adds the published-property commands to console.
void AddPropertyCommands(Console& console);

}  // namespace tool
