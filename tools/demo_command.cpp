// SPDX-License-Identifier: MIT
// kelvara demo: console scripts on the simulated PC, the first with every request traced on
// standard output, the second a tune recorded to kelvara-demo.wav in the current folder.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "tools/audio.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/demo.h"

namespace tool {
namespace {

// Ports and an interrupt hook, with every request shown.
constexpr char kPortsAndInterrupts[] =
    R"(# Open the port driver: the simulated PC answers \\.\kelvara.vxd.
OpenDriver
# The system control port: bits 0-1 as written, bit 4 the refresh toggle, bit 5 timer 2's output.
ReadByte 0x61
# The POST diagnostic latch keeps the last byte written.
WriteByte 0x80 0x55
ReadByte 0x80
# Wider reads of 8-bit devices are split into bytes; open bus reads as all ones.
ReadWord 0x80
ReadDWord 0x300
# Hook COM1's line, IRQ 4, with a handler that counts its calls.
SetIRQNum 4
handler on
SetIRQ True
IsIRQMasked
# The event starts signalled: the wait thread counts once and calls the handler once.
wait 20
calls
# Program COM1 for 115200 baud 8N1, no FIFO, OUT2 on, transmitter-empty interrupts on.
WriteByte 0x3FB 0x80
WriteByte 0x3F8 0x01
WriteByte 0x3F9 0x00
WriteByte 0x3FB 0x03
WriteByte 0x3FA 0x00
WriteByte 0x3FC 0x0B
WriteByte 0x3F9 0x02
# Unmask the line: the PIC's mask register at 0x21 shows bit 4 cleared.
SetIRQMask False
ReadByte 0x21
# Enabling the interrupt with the transmitter empty raised one, held while masked.
wait 20
calls
# Send three bytes, one character time apart; each empties the transmitter: one interrupt each.
WriteByte 0x3F8 0x48
wait 5
WriteByte 0x3F8 0x69
wait 5
WriteByte 0x3F8 0x21
wait 50
# Five calls: the initial signal, the enable, one per byte. The count agrees.
calls
count
SetIRQ False
ActiveIRQ
)";

// A short tune: the opening of "Frere Jacques", then a rising arpeggio.
constexpr char kTune[] = R"(Sound 523 220
Sound 587 220
Sound 659 220
Sound 523 220
wait 60
Sound 523 220
Sound 587 220
Sound 659 220
Sound 523 220
wait 60
Sound 659 220
Sound 698 220
Sound 784 440
wait 60
Sound 523 110
Sound 659 110
Sound 784 110
Sound 1047 330
)";

constexpr char kWavFile[] = "kelvara-demo.wav";

int RunScript(Console& console, const char* script, bool echo, const RunContext& context) {
  std::istringstream lines(script);
  int status = 0;
  int number = 0;
  for (std::string line; !context.StopRequested() && std::getline(lines, line);) {
    ++number;
    if (line.empty()) continue;
    if (echo) std::cout << (line[0] == '#' ? "" : "> ") << line << std::endl;
    if (line[0] != '#' && !console.RunLine(line, number)) status = 1;
    std::cout.flush();
  }
  return status;
}

}  // namespace

int RunDemo() {
  // Always the simulated PC, whatever --machine says: the demo shows the simulated devices.
  RunOptions options;
  RunContext context(options, {.stopSignals = true, .speaker = true});
  Console console(std::cout, std::cerr);
  int status = 0;
  {
    std::cout << "== Ports and an interrupt hook, each request traced (rq CODE in ... out ...)\n";
    std::cout.flush();
    RequestTrace trace(stdout);
    status |= RunScript(console, kPortsAndInterrupts, true, context);
  }
  std::cout << "== A tune on the PC speaker, timer channel 2 programmed by Sound\n";
  std::error_code ignored;
  std::string wavPath = std::filesystem::absolute(kWavFile, ignored).string();
  if (wavPath.empty()) wavPath = kWavFile;
  // Without a recording the demo goes on, and exits 1 at the end; it says the tune is lost.
  if (!StartAudio(context, {.wavPath = wavPath})) {
    std::cerr << "kelvara: the tune is neither recorded nor played\n";
    status = kExitFailed;
  }
  status |= RunScript(console, kTune, false, context);
  // Stopped or not, the speaker goes off and the recording is finished.
  if (!FinishAudio(context)) status = kExitFailed;
  return context.Status(status);
}

void AddDemoCommand(CommandLine& line) {
  int& status = line.status;
  auto* demo = line.app.add_subcommand("demo", "show the component at work on the simulated PC");
  demo->footer(
      "Always on the simulated PC; the tune is recorded to kelvara-demo.wav in the current "
      "folder.\nExample: kelvara demo");
  demo->callback([&status] { status = RunDemo(); });
}

}  // namespace tool
