// SPDX-License-Identifier: MIT
#include "tools/run_context.h"

#include <CLI/CLI.hpp>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "drivers/sim/vcd_recorder.h"
#include "tools/arguments.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[64] = "";
  if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%c", &local);
  return text;
}

std::optional<StopSignals> MaybeSignals(const RunNeeds& needs) {
  if (needs.ownSignals || (!needs.stopSignals && !needs.speaker)) return std::nullopt;
  return std::make_optional<StopSignals>();
}

}  // namespace

void AddRunOptions(CLI::App& app, RunOptions& options) {
  app.add_flag("--trace", options.trace, "print every device-control request on standard error");
  app.add_option("--machine", options.machine,
                 "the machine to drive: sim (the simulated PC, default), hw (this PC's ports) "
                 "or none (no driver)")
      ->check(CLI::IsMember({"sim", "hw", "none"}));
  app.add_option("--vcd", options.vcd,
                 "record the simulated PC's wires (interrupt lines, timer outputs, speaker, serial "
                 "lines) to this VCD file, for GTKWave, PulseView or sigrok");
}

std::string RunOptionsHelp() {
  return "Run options, before or after the command: --machine sim|hw|none, --trace (each "
         "request on standard error), --vcd FILE (the simulated PC's wires, for GTKWave, "
         "PulseView or sigrok).";
}

void RefuseRecording(const RunOptions& options, const std::string& command) {
  if (!options.vcd.empty()) {
    throw UsageError("--vcd records a run of the simulated PC, and " + command + " runs none");
  }
}

RunContext::RunContext(const RunOptions& options, RunNeeds needs)
    : options_(options),
      signals_(MaybeSignals(needs)),
      machine_(options_.machine),
      trace_(options_.trace ? std::make_optional<RequestTrace>() : std::nullopt),
      speaker_(needs.speaker, machine_.HasDriver()) {
  // Should a step throw, the members built so far unwind in reverse order as usual.
  SetUp();
}

bool RunContext::FinishRecording() {
  if (!recording_ || recordingFinished_) return true;
  recordingFinished_ = true;
  SpeakerOff();
  if (recording_->Stop()) return true;
  std::error_code ec;
  const bool removed =
      fs::is_regular_file(recording_->Path(), ec) && fs::remove(recording_->Path(), ec);
  std::cerr << "kelvara: cannot write the VCD file " << recording_->Path() << ": "
            << recording_->Problem() << "; the recording is lost"
            << (removed ? " (the incomplete file is removed)" : "") << "\n";
  return false;
}

int RunContext::Status(int normal) {
  if (!FinishRecording()) normal = kExitFailed;
  return StopRequested() ? ExitForSignal(StopSignal()) : normal;
}

RunContext::~RunContext() {
  FinishRecording();
}

void RunContext::Attach(std::shared_ptr<void> thing) {
  attachments_.items.push_back(std::move(thing));
}

void RunContext::SetUp() {
  // Per-run options that act on the machine go here, before the command's own steps.
  if (!options_.vcd.empty()) {
    if (Pc() == nullptr) throw UsageError("--vcd records the simulated PC's wires: use --machine sim");
    // Started before the command runs, so a path that cannot be written fails the command
    // first; the recorder stops (and the file is complete) when the attachments go.
    recording_ = sim::VcdRecorder::Start(machine_.SharedPc(), options_.vcd,
                                         {Now(), options_.tool, options_.scenario});
    Attach(recording_);
  }
  for (const SetUpStep& step : options_.setUp) step(*this);
}

}  // namespace tool
