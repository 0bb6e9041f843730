// SPDX-License-Identifier: MIT
// The machine the tool's component talks to, chosen with --machine:
//   sim   the simulated PC (default), its driver installed as \\.\kelvara.vxd
//   hw    this PC's own ports: the kelvara kernel module if /dev/kelvara opens, else ports
//         through ioperm (or /dev/port, bytes only), installed in the system directory; when
//         nothing works, or an open fails later, the tool says why after the message box
//   none  no driver installed at all, so opening the driver fails with its message box
#pragma once

#include <memory>
#include <string>

#include "drivers/sim/simulated_pc.h"
#include "winapi/message_box.h"

namespace tool {

class Machine {
 public:
  // Installs the driver for kind ("sim", "hw" or "none"); throws std::invalid_argument
  // otherwise.
  explicit Machine(const std::string& kind);
  ~Machine();  // removes the driver it installed, and only that one
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Whether a driver was installed (false for none, and for hw when no access works).
  bool HasDriver() const { return !installedName_.empty(); }

  // The simulated PC, or null when the machine is not the simulator.
  sim::SimulatedPc* Pc() const { return pc_.get(); }
  // The same, shared, for what must keep it alive (a recorder).
  std::shared_ptr<sim::SimulatedPc> SharedPc() const { return pc_; }

  // What StartAudio could not do.
  struct AudioProblems {
    std::string recording;  // the WAV file cannot be written (or no simulated speaker)
    std::string playback;   // no sound device; the recording, if any, goes on
  };

  // Starts rendering the simulated speaker to a WAV file at wavPath (if not empty) and, with
  // live, to the sound device. A problem with one leaves the other going.
  AudioProblems StartAudio(const std::string& wavPath, bool live);
  // Finishes the audio. Returns false when the recording could not be written in full; report
  // then says why, and otherwise where the recording is ("speaker recorded to ..."), or is
  // empty when nothing was recorded.
  bool StopAudio(std::string& report);

 private:
  std::shared_ptr<sim::SimulatedPc> pc_;
  std::string installedName_;                   // the driver name installed under, if any
  std::string wavPath_;                         // the recording in progress, if any
  winapi::MessagePresenter previousPresenter_;  // restored when a hw machine goes
};

}  // namespace tool
