// SPDX-License-Identifier: MIT
#include "tools/run_context.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "drivers/sim/vcd_recorder.h"
#include "tools/arguments.h"
#include "tools/lcd_view.h"
#include "tools/lpt_devices.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

// Returns local time in the locale's %c format for the recording's header. If localtime_r fails,
// text keeps its initial empty value, so the caller gets an empty string rather than an error.
std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[64] = "";
  if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%c", &local);
  return text;
}

// ownSignals wins over both other needs; otherwise the speaker need alone is enough to take the
// signals. StopSignals can be neither copied nor moved, and its thread and sleeper hold its
// address, so the optional is returned as a temporary that is built directly in signals_.
std::optional<StopSignals> MaybeSignals(const RunNeeds& needs) {
  if (needs.ownSignals || (!needs.stopSignals && !needs.speaker)) return std::nullopt;
  return std::make_optional<StopSignals>();
}

}  // namespace

// CLI11 writes the parsed values through references into options, so options must outlive the
// parsing of app.
void AddRunOptions(CLI::App& app, RunOptions& options) {
  app.add_flag("--trace", options.trace, "print every device-control request on standard error");
  app.add_option("--machine", options.machine,
                 "the machine to drive: sim (the simulated PC, default), hw (this PC's ports) "
                 "or none (no driver)")
      ->check(CLI::IsMember({"sim", "hw", "none"}));
  app.add_option("--vcd", options.vcd,
                 "record the simulated PC's wires (interrupt lines, timer outputs, speaker, serial "
                 "lines) to this VCD file, for GTKWave, PulseView or sigrok");
  app.add_option("--lpt1", options.lpt1,
                 "put a device on the simulated LPT1: none, printer:FILE, loopback, "
                 "lcd:COLSxROWS[:WIRING] (a character display, wiring winamp or 4bit) or "
                 "spi-flash:IMAGE[:CHIP[:WIRING]] (a flash chip on a rayer or xilinx cable)")
      ->type_name("DEVICE")
      ->check(CLI::Validator(
          [](std::string& choice) {
            // A CLI11 validator reports by its return value: text is the error message, an empty
            // string accepts the value. The parsed device is dropped here, since the call only
            // rejects a bad DEVICE while the command line is read; SetUp parses the same text
            // again to attach it.
            try {
              ParseLptDevice(choice);
            } catch (const UsageError& e) {
              return std::string(e.what());
            }
            return std::string();
          },
          "DEVICE"));
  app.add_option("--lcd-out", options.lcdOut,
                 "keep FILE holding the simulated display's rows, replaced whenever they change")
      ->type_name("FILE");
  app.add_option("--lcd-png", options.lcdPng,
                 "write a picture of the simulated display to FILE at the end of the run")
      ->type_name("FILE");
}

std::string RunOptionsHelp() {
  return "Run options, before or after the command: --machine sim|hw|none, --trace (each "
         "request on standard error), --vcd FILE (the simulated PC's wires, for GTKWave, "
         "PulseView or sigrok), --lpt1 DEVICE (a device on the simulated LPT1), --lcd-out FILE "
         "and --lcd-png FILE (its character display's rows and picture).";
}

void RefuseRecording(const RunOptions& options, const std::string& command) {
  if (!options.vcd.empty()) {
    throw UsageError("--vcd records a run of the simulated PC, and " + command + " runs none");
  }
}

// Members are built in the order the header declares them, whatever the order of this list. The
// machine and the trace therefore read options_, the copy already made, and HasDriver is asked of
// a finished machine. speaker_ is declared last so that it is destroyed first, while the driver
// can still be opened.
RunContext::RunContext(const RunOptions& options, RunNeeds needs)
    : options_(options),
      signals_(MaybeSignals(needs)),
      machine_(options_.machine),
      trace_(options_.trace ? std::make_optional<RequestTrace>() : std::nullopt),
      speaker_(needs.speaker, machine_.HasDriver()) {
  // Should a step throw, the members built so far unwind in reverse order as usual.
  SetUp();
}

// True means that there is nothing new to report: no recording, a recording written in full, or a
// repeated call. A failure is returned only once, so the destructor running after Status does not
// print the message again.
bool RunContext::FinishRecording() {
  if (!recording_ || recordingFinished_) return true;
  recordingFinished_ = true;
  // The recorder must still be running here, or the file would end with the tone on.
  SpeakerOff();
  if (recording_->Stop()) return true;
  // The error_code overloads keep the file system calls from throwing, which matters because the
  // destructor also comes through here. The regular-file test spares a target such as /dev/null or
  // a pipe from being removed.
  std::error_code ec;
  const bool removed =
      fs::is_regular_file(recording_->Path(), ec) && fs::remove(recording_->Path(), ec);
  std::cerr << "kelvara: cannot write the VCD file " << recording_->Path() << ": "
            << recording_->Problem() << "; the recording is lost"
            << (removed ? " (the incomplete file is removed)" : "") << "\n";
  return false;
}

// The recording is finished before the stop request is read, so a signal that arrives during the
// writing still decides the status. With normal 0, a failed recording gives kExitFailed; if SIGINT
// (2) also came, the result is 130.
int RunContext::Status(int normal) {
  if (!FinishRecording()) normal = kExitFailed;
  return StopRequested() ? ExitForSignal(StopSignal()) : normal;
}

// The body runs before any member is destroyed, so the speaker guard, the machine and the recorder
// are all still usable in FinishRecording.
RunContext::~RunContext() {
  FinishRecording();
}

// A shared_ptr<void> keeps the deleter of the type it was made from, so things of unrelated types
// can share one list and still be destroyed properly.
void RunContext::Attach(std::shared_ptr<void> thing) {
  attachments_.items.push_back(std::move(thing));
}

// lcdView_ is a plain pointer that owns nothing. It stays valid because the attachment holds the
// view until the context ends, and growth of the list moves only the shared pointers, not the
// view.
LcdView& RunContext::DisplayView() {
  if (lcdView_ == nullptr) {
    if (Pc() == nullptr) throw UsageError("the character display is simulated: use --machine sim");
    const bool live = options_.liveDisplay && ::isatty(STDERR_FILENO) != 0;
    auto view = std::make_shared<LcdView>(
        machine_.SharedPc(),
        LcdViewOptions{options_.lcdOut, options_.lcdPng, live, options_.trace});
    // Taken before the move below, which leaves view empty.
    lcdView_ = view.get();
    Attach(std::move(view));
  }
  return *lcdView_;
}

void RunContext::SetUp() {
  // Per-run options that act on the machine go here, before the command's own steps (so a
  // command's own device replaces the one --lpt1 put on the port). The device goes on before
  // the recorder starts, so that the recording has the device's pins from the start.
  if (!options_.lcdOut.empty() || !options_.lcdPng.empty()) DisplayView();
  if (!options_.lpt1.empty()) AttachLptDevice(*this, ParseLptDevice(options_.lpt1));
  if (!options_.vcd.empty()) {
    if (Pc() == nullptr) throw UsageError("--vcd records the simulated PC's wires: use --machine sim");
    // Started before the command runs, so a path that cannot be written fails the command
    // first; the recorder stops (and the file is complete) when the attachments go.
    recording_ = sim::VcdRecorder::Start(machine_.SharedPc(), options_.vcd,
                                         {Now(), options_.tool, options_.scenario});
    // Two owners share the recorder: recording_ keeps its type for Stop, Path and Problem, while
    // the attachment fixes its place in the order of destruction. recording_ is released first,
    // being declared after attachments_.
    Attach(recording_);
  }
  // An exception from a step leaves the constructor, and the steps after it do not run.
  for (const SetUpStep& step : options_.setUp) step(*this);
}

}  // namespace tool
