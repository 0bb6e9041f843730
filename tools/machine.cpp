// SPDX-License-Identifier: MIT
#include "tools/machine.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "drivers/sim/sim_driver.h"
#ifdef KELVARA_HAVE_HW
#include "drivers/hw/access_problems.h"
#include "drivers/hw/hardware_driver.h"
#endif
#include "kelvara/driver_protocol.h"
#include "winapi/device_io.h"

namespace tool {

// Decides what answers when the component opens its driver, and runs the simulated speaker's
// recording and playback. The constructor notes the driver it installed in installedName_, which
// the destructor uses to remove it. pc_ is set only for the simulator, and the audio methods use
// its absence to tell that there is no speaker to render. StartAudio keeps the path of a running
// recording in wavPath_, and StopAudio uses it to finish and report, so they are called in that
// order.
Machine::Machine(const std::string& kind) {
  if (kind == "sim") {
    pc_ = sim::SimulatedPc::Builder().Build();
    winapi::InstallDriver(Kelvara::kDriverFileName, std::make_shared<sim::SimulatedPcDriver>(pc_));
    installedName_ = Kelvara::kDriverFileName;
  } else if (kind == "hw") {
#ifdef KELVARA_HAVE_HW
    hw::HardwareInstallation installed = hw::InstallHardwareDriver();
    if (installed.access) installedName_ = installed.deviceName;
    // After the component's own message box, say why the hardware could not be reached.
    std::string problem = installed.access ? std::string() : installed.problem;
    // The presenter is called after this constructor has returned, so it holds its own copy of
    // problem.
    previousPresenter_ =
        winapi::SetMessagePresenter([problem](winapi::HWND owner, std::string_view text,
                                              std::string_view caption, winapi::UINT type) {
          std::string line(caption);
          line.append(": ").append(text).append("\n");
          // A reason found at installation is repeated for each message; otherwise it is asked for
          // afresh, since an open can fail later.
          std::string why = problem.empty() ? hw::ExplainLastOpenFailure() : problem;
          if (!why.empty()) line.append(why).append("\n");
          std::fputs(line.c_str(), stderr);
          (void)owner;
          (void)type;
          return winapi::IDOK;
        });
#else
    throw std::invalid_argument("this build has no hardware drivers (Linux only)");
#endif
  } else if (kind != "none") {
    throw std::invalid_argument("unknown machine '" + kind + "'");
  }
}

Machine::~Machine() {
  if (!installedName_.empty()) winapi::RemoveDriver(installedName_);
  if (previousPresenter_) winapi::SetMessagePresenter(previousPresenter_);
}

Machine::AudioProblems Machine::StartAudio(const std::string& wavPath, bool live) {
  AudioProblems problems;
  if (!pc_) {
    const char* why = "speaker audio is rendered only on the simulated PC";
    if (!wavPath.empty()) problems.recording = why;
    if (live) problems.playback = why;
    return problems;
  }
  std::string error;
  if (!wavPath.empty()) {
    if (pc_->Speaker().StartRecording(wavPath, error)) {
      // Set only on success, so StopAudio does not report a file that was never started.
      wavPath_ = wavPath;
    } else {
      problems.recording = error;
    }
  }
  if (live && !pc_->Speaker().StartPlayback(error)) {
    problems.playback = error + (wavPath_.empty() ? "" : "; the WAV file is still written");
  }
  return problems;
}

bool Machine::StopAudio(std::string& report) {
  report.clear();
  if (!pc_) return true;
  pc_->Speaker().StopPlayback();
  if (wavPath_.empty()) return true;
  std::string error;
  auto samples = pc_->Speaker().SamplesRendered();
  auto rate = pc_->Speaker().SampleRate();
  std::string path = wavPath_;
  // Cleared before the recording is finished, so a second call finds nothing to do even if this
  // one fails.
  wavPath_.clear();
  if (!pc_->Speaker().StopRecording(error)) {
    report = error;
    return false;
  }
  // The length is in whole milliseconds: 22050 samples at 44100 Hz give 500. A rate of 0 gives 0
  // instead of a division by zero.
  report = "speaker recorded to " + path + " (" +
           std::to_string(rate == 0 ? 0 : samples * 1000 / rate) + " ms at " +
           std::to_string(rate) + " Hz)";
  return true;
}

}  // namespace tool
