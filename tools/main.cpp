// kelvara: the command-line tool. Port reads and writes, a console of the component's calls,
// and a demo, on the simulated PC by default.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include "kelvara/kelvara.h"
#include "tools/console.h"
#include "tools/demo.h"
#include "tools/design_commands.h"
#include "tools/irq_command.h"
#include "tools/machine.h"
#include "tools/numbers.h"
#include "tools/tone_commands.h"
#include "tools/trace.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
  bool trace = false;
  std::string machine = "sim";
};

// Thrown for a bad argument found after CLI11's own parsing; reported as a usage error.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::uint64_t Argument(const std::string& text, std::uint64_t max, const char* what) {
  auto value = tool::ParseNumber(text, max);
  if (!value) {
    throw UsageError(std::string("bad ") + what + " '" + text + "': expects 0 to " +
                     tool::Hex(max, 1) + ", decimal or 0x-hex");
  }
  return *value;
}

// A one-shot port command: opens the driver, does one access, prints a read's value.
int PortCommand(const Options& options, char op, int bytes, const std::string& portText,
                const std::string& valueText) {
  auto port = static_cast<std::uint16_t>(Argument(portText, 0xFFFF, "port"));
  std::uint64_t max = bytes == 1 ? 0xFF : bytes == 2 ? 0xFFFF : 0xFFFFFFFF;
  std::uint32_t value = 0;
  if (op == 'o') value = static_cast<std::uint32_t>(Argument(valueText, max, "value"));
  tool::Machine machine(options.machine);
  std::optional<tool::RequestTrace> trace;
  if (options.trace) trace.emplace();
  Kelvara::TKelvara k(nullptr);
  if (!k.OpenDriver()) return kExitFailed;
  if (op == 'i') {
    std::uint32_t read = bytes == 1   ? k.ReadByte(port)
                         : bytes == 2 ? k.ReadWord(port)
                                      : k.ReadDWord(port);
    std::cout << tool::Hex(read, 2 * bytes) << "\n";
  } else if (bytes == 1) {
    k.WriteByte(port, static_cast<std::uint8_t>(value));
  } else if (bytes == 2) {
    k.WriteWord(port, static_cast<std::uint16_t>(value));
  } else {
    k.WriteDWord(port, value);
  }
  return 0;
}

int ConsoleCommand(const Options& options, const std::string& file) {
  std::ifstream input;
  if (!file.empty()) {
    input.open(file);
    if (!input) {
      std::cerr << "kelvara: cannot open '" << file << "'\n";
      return kExitFailed;
    }
  }
  tool::Machine machine(options.machine);
  std::optional<tool::RequestTrace> trace;
  if (options.trace) trace.emplace();
  tool::Console console(std::cout, std::cerr);
  tool::AddPropertyCommands(console);
  return console.Run(file.empty() ? std::cin : input);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kelvara: x86 port I/O, an interrupt line and PC-speaker tones through TKelvara"};
  app.require_subcommand(1);
  app.fallthrough();
  Options options;
  app.add_flag("--trace", options.trace, "print every device-control request on standard error");
  app.add_option("--machine", options.machine,
                 "the machine to drive: sim (the simulated PC, default), hw (this PC's ports) "
                 "or none (no driver)")
      ->check(CLI::IsMember({"sim", "hw", "none"}));

  int status = 0;
  std::string port, value, file;
  struct Width {
    const char* in;
    const char* out;
    int bytes;
  };
  for (Width w : {Width{"inb", "outb", 1}, Width{"inw", "outw", 2}, Width{"inl", "outl", 4}}) {
    auto* in = app.add_subcommand(w.in, std::string("read a ") + std::to_string(8 * w.bytes) +
                                            "-bit port and print its value");
    in->add_option("PORT", port, "port, decimal or 0x-hex")->required();
    in->callback([&, w] { status = PortCommand(options, 'i', w.bytes, port, ""); });
    auto* out = app.add_subcommand(
        w.out, std::string("write a ") + std::to_string(8 * w.bytes) + "-bit value to a port");
    out->add_option("PORT", port, "port, decimal or 0x-hex")->required();
    out->add_option("VALUE", value, "value, decimal or 0x-hex")->required();
    out->callback([&, w] { status = PortCommand(options, 'o', w.bytes, port, value); });
  }
  auto* console = app.add_subcommand("console", "run component calls read one a line");
  console->add_option("FILE", file, "script to read instead of standard input");
  console->callback([&] { status = ConsoleCommand(options, file); });
  tool::ToneOptions tones;
  std::vector<std::string> toneTexts;
  std::string frequencyText, durationText;
  auto addAudioOptions = [&](CLI::App* sub) {
    sub->add_option("--wav", tones.wavPath, "record the simulated speaker to this WAV file");
    sub->add_flag("--play", tones.play, "also play the simulated speaker on the sound device");
  };
  auto toneRun = [&](std::vector<tool::Tone> list) {
    tones.machine = options.machine;
    tones.trace = options.trace;
    status = tool::PlayTones(tones, list);
  };
  auto* sound = app.add_subcommand("sound", "play one tone: FREQ Hz for MS milliseconds");
  sound->add_option("FREQ", frequencyText, "frequency in Hz, 1 to 65535")->required();
  sound->add_option("MS", durationText, "duration in milliseconds")->required();
  addAudioOptions(sound);
  sound->callback([&] {
    auto frequency = static_cast<unsigned>(Argument(frequencyText, 0xFFFF, "frequency"));
    if (frequency == 0) throw UsageError("frequency 0 is a division by zero; use 1 to 65535");
    auto duration = static_cast<unsigned>(Argument(durationText, 0xFFFFFFFF, "duration"));
    toneRun({{frequency, duration}});
  });
  auto* play = app.add_subcommand("play", "play tones and rests given as FREQ:MS (0 is a rest)");
  play->add_option("TONE", toneTexts, "FREQ:MS, e.g. 440:250 0:100 523:250")->required();
  addAudioOptions(play);
  play->callback([&] {
    std::vector<tool::Tone> list;
    for (const std::string& t : toneTexts) {
      tool::Tone tone{};
      if (!tool::ParseTone(t, tone)) {
        throw UsageError("bad tone '" + t + "': expects FREQ:MS, FREQ 0 to 65535");
      }
      list.push_back(tone);
    }
    toneRun(list);
  });
  tool::IrqOptions irq;
  std::string lineText;
  auto* irqCommand = app.add_subcommand("irq", "hook a line, drive an interrupt source, count");
  irqCommand->add_option("LINE", lineText, "the IRQ line, 3 to 15")->required();
  irqCommand->add_option("--uart", irq.uart, "drive COM1's or COM2's transmitter: com1|com2");
  irqCommand->add_option("--bytes", irq.bytes, "bytes to send through the UART");
  irqCommand->add_option("--rtc", irq.rtcHz, "CMOS clock periodic interrupt rate, 2 to 8192 Hz");
  irqCommand->add_option("--for", irq.forMs, "how long the clock runs, in milliseconds");
  irqCommand->add_option("--simulate", irq.simulate, "simulated interrupts to ask for");
  irqCommand->callback([&] {
    irq.line = static_cast<unsigned>(Argument(lineText, 0xFFFFFFFF, "line"));
    if (irq.line < 3 || irq.line > 15) throw UsageError("the line must be 3 to 15");
    if (auto problem = tool::CheckIrqOptions(irq); !problem.empty()) throw UsageError(problem);
    irq.machine = options.machine;
    irq.trace = options.trace;
    status = tool::RunIrq(irq);
  });
  auto* demo = app.add_subcommand("demo", "show the component at work on the simulated PC");
  demo->callback([&] { status = tool::RunDemo(); });
  tool::AddDesignCommands(app, options.trace, options.machine, status);

  // The first word that is neither an option nor --machine's value names the command.
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--machine") {
      ++i;
      continue;
    }
    if (word.starts_with("-")) continue;
    auto commands = app.get_subcommands([&word](CLI::App* sub) { return sub->get_name() == word; });
    if (commands.empty()) {
      std::cerr << "kelvara: unknown command '" << word << "' (see kelvara --help)\n";
      return kExitUsage;
    }
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "kelvara: " << e.what() << " (see kelvara --help)\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    std::cerr << "kelvara: " << e.what() << " (see kelvara --help)\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "kelvara: " << e.what() << "\n";
    return kExitFailed;
  }
  return status;
}
