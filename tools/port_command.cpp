// SPDX-License-Identifier: MIT
// kelvara inb|inw|inl PORT and outb|outw|outl PORT VALUE: one port access on a fresh machine.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "kelvara/kelvara.h"
#include "tools/arguments.h"
#include "tools/commands.h"
#include "tools/numbers.h"

namespace tool {
namespace {

// Does a single port read or write per run and prints the value a read returns. AddPortCommands
// registers a read and a write command for each of three widths, and their callbacks pass
// direction and byte count to PortCommand. That function parses the numbers first, then sets up
// the run and opens the driver, so a bad argument is reported before any port is touched.
constexpr std::uint64_t kMaxPort = 0xFFFF;

// "an 8-bit", "a 16-bit".
const char* Article(int bytes) {
  return bytes == 1 ? "an " : "a ";
}

enum class Direction { In, Out };

// Used both to check a value and to print its range in the help, so the two agree: 1 byte gives
// 255, 2 give 65535.
std::uint64_t MaxValue(int bytes) {
  return bytes == 1 ? 0xFF : bytes == 2 ? 0xFFFF : 0xFFFFFFFF;
}

// Opens the driver, does one access, prints a read's value.
int PortCommand(const RunOptions& options, Direction direction, int bytes,
                const std::string& portText, const std::string& valueText) {
  auto port = static_cast<std::uint16_t>(Argument(portText, 0, kMaxPort, "PORT"));
  std::uint32_t value = 0;
  // A read passes an empty valueText, which must not be parsed.
  if (direction == Direction::Out) {
    value = static_cast<std::uint32_t>(Argument(valueText, 0, MaxValue(bytes), "VALUE"));
  }
  // Declared before k, so it is in place when the driver is opened and is destroyed after the
  // component.
  RunContext context(options, {});
  Kelvara::TKelvara k(nullptr);
  if (!k.OpenDriver()) return kExitFailed;
  if (direction == Direction::In) {
    std::uint32_t read = bytes == 1   ? k.ReadByte(port)
                         : bytes == 2 ? k.ReadWord(port)
                                      : k.ReadDWord(port);
    // Two hex digits for each byte, so a 16-bit read of 0x3f prints as 0x003f.
    std::cout << Hex(read, 2 * bytes) << "\n";
  } else if (bytes == 1) {
    k.WriteByte(port, static_cast<std::uint8_t>(value));
  } else if (bytes == 2) {
    k.WriteWord(port, static_cast<std::uint16_t>(value));
  } else {
    k.WriteDWord(port, value);
  }
  return kExitOk;
}

}  // namespace

void AddPortCommands(CommandLine& line) {
  struct Arguments {
    std::string port, value;
  };
  struct Width {
    const char* in;
    const char* out;
    int bytes;
  };
  // All the commands store into this one object, which works because main requires exactly one
  // command per run.
  auto args = std::make_shared<Arguments>();
  RunOptions& run = line.run;
  int& status = line.status;
  for (Width w : {Width{"inb", "outb", 1}, Width{"inw", "outw", 2}, Width{"inl", "outl", 4}}) {
    std::string bits = std::to_string(8 * w.bytes);
    auto* in = line.app.add_subcommand(
        w.in, std::string("read ") + Article(w.bytes) + bits + "-bit port and print its value");
    in->add_option("PORT", args->port, "the port, " + RangeText(0, kMaxPort))
        ->type_name("NUMBER")
        ->required();
    in->footer(std::string("Each run is a fresh machine: use the console for state across "
                           "calls.\nExample: kelvara ") +
               w.in + " 0x80");
    // The width is copied because the loop variable is gone when the callback runs, while run and
    // status belong to the caller and are used in place.
    in->callback([args, &run, &status, w] {
      status = PortCommand(run, Direction::In, w.bytes, args->port, "");
    });
    auto* out = line.app.add_subcommand(
        w.out, std::string("write ") + Article(w.bytes) + bits + "-bit value to a port");
    out->add_option("PORT", args->port, "the port, " + RangeText(0, kMaxPort))
        ->type_name("NUMBER")
        ->required();
    out->add_option("VALUE", args->value, "the value, " + RangeText(0, MaxValue(w.bytes)))
        ->type_name("NUMBER")
        ->required();
    out->footer(std::string("Example: kelvara ") + w.out + " 0x80 0x55");
    out->callback([args, &run, &status, w] {
      status = PortCommand(run, Direction::Out, w.bytes, args->port, args->value);
    });
  }
}

}  // namespace tool
