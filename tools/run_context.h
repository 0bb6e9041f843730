// SPDX-License-Identifier: MIT
// The run context: what every command that runs a machine sets up, in one object.
//
// A command that drives the component creates one RunContext on the main thread before its
// component and lets it go after. It owns, in this order of creation (and so the reverse order of
// destruction):
//   1. the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT taken by a thread of their own, so
//      that a tone or a wait ends early and the command ends on its normal path), for commands
//      that ask for them;
//   2. the machine chosen with --machine (machine.h);
//   3. the request trace of --trace (trace.h);
//   4. the attachments: whatever the per-run options and the command's own set-up steps put on
//      the machine (a recorder, a device), kept until the command ends;
//   5. the speaker guard (speaker_guard.h), for commands that may sound the speaker: it switches
//      the speaker off first, while the trace and the attachments still see it.
//
// Adding a per-run option (one that every machine command takes, such as a recorder's file):
//   - a field in RunOptions, its flag in AddRunOptions (options there are global: they may be
//     given before or after the command's name);
//   - its effect in RunContext::SetUp (run_context.cpp), the one place where per-run options act
//     on the machine once it is built; what it creates goes to Attach, so that it lives exactly
//     as long as the run.
// A command's own set-up (an lpt command putting a device on the parallel port) goes in
// RunOptions::setUp before the context is created; each step runs after the per-run options, in
// the order added, and may Attach what it creates.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/exit_status.h"
#include "tools/machine.h"
#include "tools/speaker_guard.h"
#include "tools/stop_signals.h"
#include "tools/trace.h"

namespace CLI {
class App;
}

namespace sim {
class VcdRecorder;
}

namespace tool {

class RunContext;
class LcdView;

// A set-up step: runs once the machine is built; throws to fail the command.
using SetUpStep = std::function<void(RunContext& context)>;

// The options of one run, filled in by the command line.
struct RunOptions {
  std::string machine = "sim";   // --machine: sim, hw or none
  bool trace = false;            // --trace
  std::string vcd;               // --vcd: the file to record the simulated PC's wires to
  std::string lpt1;              // --lpt1: the device on the simulated LPT1 (lpt_devices.h)
  std::string lcdOut;            // --lcd-out: the file holding the display's rows (lcd_view.h)
  std::string lcdPng;            // --lcd-png: the display's picture at the end
  bool liveDisplay = true;       // draw the display on standard error when it is a terminal
  std::string tool = "kelvara";  // the tool and its version, for a recording's header
  std::string scenario;          // the command line, for a recording's header
  std::vector<SetUpStep> setUp;  // a command's own set-up steps
};

// Adds the per-run options to app, the tool's top level: --machine, --trace, --vcd, --lpt1,
// --lcd-out and --lcd-png.
void AddRunOptions(CLI::App& app, RunOptions& options);

// The per-run options as a command's help lists them, for every command that runs a machine.
std::string RunOptionsHelp();

// For a command that runs no machine: throws UsageError when options asks for a recording of
// one (--vcd), which the command would otherwise silently not make.
void RefuseRecording(const RunOptions& options, const std::string& command);

// What a command does while it runs.
struct RunNeeds {
  bool stopSignals = false;  // it waits or sounds, and checks StopRequested to end early
  bool speaker = false;      // it may sound the speaker (implies stopSignals, unless ownSignals)
  bool ownSignals = false;   // it takes the stop signals itself (kelvara run passes them on)
};

class RunContext {
 public:
  // Sets up in the order above. Throws std::invalid_argument for a machine this build does not
  // have, and whatever a set-up step throws (what was set up so far is undone).
  RunContext(const RunOptions& options, RunNeeds needs);
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const RunOptions& Options() const { return options_; }
  tool::Machine& Machine() { return machine_; }
  // The simulated PC, or null on another machine.
  sim::SimulatedPc* Pc() const { return machine_.Pc(); }

  // Keeps thing alive until the run ends (destroyed before the trace and the machine, after
  // the speaker has been switched off), the later attachments first.
  void Attach(std::shared_ptr<void> thing);

  // Whether a stop signal arrived (always false without stop signals), and which.
  bool StopRequested() const { return signals_ && signals_->Requested(); }
  int StopSignal() const { return signals_ ? signals_->Signal() : 0; }
  // The stop signals, or null when the command did not ask for them.
  StopSignals* Signals() { return signals_ ? &*signals_ : nullptr; }

  // The exit status, for a command whose work is done: 128 + the signal when the run was
  // stopped by one, else normal. It first ends the --vcd recording (the speaker switched off
  // before, so that the file shows it off); a recording that could not be written is reported on
  // standard error, its file removed when it is a regular file (it would look complete), and
  // fails the command (kExitFailed) unless a signal stopped it.
  int Status(int normal);

  // Ends the --vcd recording as Status does, for a command that ends without asking for its
  // status (an early return): the failure is still reported and the file removed.
  ~RunContext();

  // The view of the character display on LPT1 (lcd_view.h), made at the first call and kept
  // as an attachment. Throws UsageError without a simulated PC, std::runtime_error when the
  // view's files cannot be written.
  LcdView& DisplayView();

  // Switches the speaker off now, if the command may have sounded it, for a command that is
  // done sounding it (the guard does not repeat it at the end).
  void SpeakerOff() { speaker_.SwitchOff(); }

 private:
  void SetUp();
  // Ends the recording (once); false, after reporting it, when the file could not be written.
  bool FinishRecording();

  // Destroys the later attachments first.
  struct Attachments {
    Attachments() = default;
    Attachments(const Attachments&) = delete;
    Attachments& operator=(const Attachments&) = delete;
    ~Attachments() {
      while (!items.empty()) items.pop_back();
    }
    std::vector<std::shared_ptr<void>> items;
  };

  RunOptions options_;
  std::optional<StopSignals> signals_;
  tool::Machine machine_;
  std::optional<RequestTrace> trace_;
  Attachments attachments_;
  std::shared_ptr<sim::VcdRecorder> recording_;  // --vcd's, also among the attachments
  bool recordingFinished_ = false;
  LcdView* lcdView_ = nullptr;  // one of the attachments, once made
  SpeakerGuard speaker_;
};

}  // namespace tool
