// SPDX-License-Identifier: MIT
// The speaker guard: whatever way a command that may sound the speaker ends (its normal path, an
// exception, a stop signal), the PC speaker is switched off before the tool lets go of the
// machine. A real PC keeps a tone sounding after the program that started it has gone, so the
// tool never relies on the command's own code to have switched it off.
//
// The guard switches the speaker off with a component of its own, opened when the guard ends,
// with message boxes silenced: a failed open was already reported by the command's own
// component. It does nothing on a machine without a driver, or when it was not armed.
// Use it on the main thread; it is destroyed before the machine and the trace, so the switching
// off shows in the --trace output.
#pragma once

namespace tool {

class SpeakerGuard {
 public:
  // armed: whether the command may sound the speaker; hasDriver: whether the machine installed
  // a driver at all.
  SpeakerGuard(bool armed, bool hasDriver) : armed_(armed && hasDriver) {}
  ~SpeakerGuard();
  SpeakerGuard(const SpeakerGuard&) = delete;
  SpeakerGuard& operator=(const SpeakerGuard&) = delete;

  // Switches the speaker off now, for a command that is done sounding it (before it finishes a
  // recording, say); the guard has then done its work and does not do it again.
  void SwitchOff();

 private:
  bool armed_;
};

}  // namespace tool
