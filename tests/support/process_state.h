// SPDX-License-Identifier: MIT
// The process-wide state of the platform layer, the framework and the Kelvara unit, saved and
// put back: so that a fuzz target or a test can run component code over and over in one
// process, each run starting from the same state whatever the last one left behind.
//
//   testing_support::ProcessState saved;   // what the process holds now
//   ... install drivers, register classes, open handles, change switches ...
//   saved.Restore();                       // and back, as often as needed
//
// What is put back: the handle table (every handle opened since is closed, which ends the
// driver instances and forgets the named events behind them), the device registry with its
// installed drivers, the platform-feature switches, the sleeper, the message presenter, the
// diagnostic sink, the DeviceIoControl observer, the system directory, the class registry and the
// palette with the palette registration procedure, and the Kelvara unit's interrupt slot; faults
// injected into the platform layer are cleared (see winapi/internal/process_state.h for putting the
// layer back as a fresh process has it instead). Loaded packages cannot be unloaded behind their
// owners' backs: Restore reports a package loaded or unloaded since instead. Closing handles does
// not stop threads: components must be destroyed (their wait threads end with them) before Restore.
//
// Use from one thread while no other thread uses the layers.
//
// winapi::ResetProcessState (winapi/internal/process_state.h) lists the platform layer's
// globals; this fixture covers the same ones but puts back what it saved rather than what a
// fresh process has, so handles open when it was saved stay open and installed drivers stay
// installed: it cannot call the reset. A new process-wide global is saved in the constructor,
// put back in Restore, and changed and checked in process_state_test.cpp; a global of the
// platform layer is also one of ResetProcessState's.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/kelvara.h"
#include "vcl/class_registry.h"
#include "vcl/package.h"
#include "winapi/debug_output.h"
#include "winapi/device_io.h"
#include "winapi/internal/handle_table.h"
#include "winapi/internal/injected_faults.h"
#include "winapi/message_box.h"
#include "winapi/modules.h"
#include "winapi/sleep.h"
#include "winapi/system_directory.h"

namespace testing_support {

class ProcessState {
 public:
  ProcessState()
      : handles_(winapi::handles::OpenHandles()),
        drivers_(winapi::InstalledDrivers()),
        features_(winapi::CurrentPlatformFeatures()),
        systemDirectory_(winapi::SystemDirectory()),
        classes_(vcl::RegisteredClasses()),
        palette_(vcl::PalettePages()),
        packages_(vcl::LoadedPackages()),
        evn_(Kelvara::Evn.load()),
        dwEvnCnt_(Kelvara::dwEvnCnt.load()),
        start_(Kelvara::start.load()),
        callBackProc_(Kelvara::CallBackProc.load()) {
    // These setters hand back what they replace: read each by setting it and setting it back.
    sleeper_ = winapi::SetSleeper({});
    winapi::SetSleeper(sleeper_);
    presenter_ = winapi::SetMessagePresenter({});
    winapi::SetMessagePresenter(presenter_);
    debugSink_ = winapi::SetDebugOutputSink({});
    winapi::SetDebugOutputSink(debugSink_);
    observer_ = winapi::SetDeviceIoControlObserver(nullptr);
    winapi::SetDeviceIoControlObserver(observer_);
    registerProc_ = vcl::SetRegisterComponentsProc({});
    vcl::SetRegisterComponentsProc(registerProc_);
  }
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  // The handles open now that were not open when the state was saved.
  std::vector<winapi::HANDLE> NewHandles() const {
    std::vector<winapi::HANDLE> added;
    for (winapi::HANDLE h : winapi::handles::OpenHandles()) {
      if (std::find(handles_.begin(), handles_.end(), h) == handles_.end()) added.push_back(h);
    }
    return added;
  }

  // Puts the saved state back. Returns what could not be put back, one line each: a handle
  // that was open and has been closed since, a package loaded or unloaded since.
  std::vector<std::string> Restore() const {
    std::vector<std::string> problems;
    for (winapi::HANDLE h : NewHandles()) winapi::CloseHandle(h);
    const std::vector<winapi::HANDLE> open = winapi::handles::OpenHandles();
    for (winapi::HANDLE h : handles_) {
      if (std::find(open.begin(), open.end(), h) == open.end()) {
        problems.push_back("handle " + std::to_string(h) + " has been closed");
      }
    }

    winapi::RemoveAllDrivers();
    for (const auto& [name, driver] : drivers_) winapi::InstallDriver(name, driver);
    winapi::SetPlatformFeatures(features_.kernel32Loaded, features_.openVxDHandleExported);
    winapi::SetSleeper(sleeper_);
    winapi::SetMessagePresenter(presenter_);
    winapi::SetDebugOutputSink(debugSink_);
    winapi::faults::Reset();
    winapi::SetDeviceIoControlObserver(observer_);
    winapi::SetSystemDirectory(systemDirectory_);

    vcl::SetRegisterComponentsProc(registerProc_);
    vcl::ClearRegistry();
    for (const vcl::TClassInfo* c : classes_) vcl::RegisterClass(*c);
    for (const vcl::TPalettePage& page : palette_) {
      vcl::DefaultRegisterComponents(page.Name, page.Classes);
    }
    if (vcl::LoadedPackages() != packages_) problems.push_back("the loaded packages differ");

    Kelvara::Evn.store(evn_);
    Kelvara::dwEvnCnt.store(dwEvnCnt_);
    Kelvara::start.store(start_);
    Kelvara::CallBackProc.store(callBackProc_);
    return problems;
  }

 private:
  std::vector<winapi::HANDLE> handles_;
  std::vector<std::pair<std::string, std::shared_ptr<winapi::DeviceDriver>>> drivers_;
  winapi::PlatformFeatures features_;
  std::string systemDirectory_;
  winapi::Sleeper sleeper_;
  winapi::MessagePresenter presenter_;
  winapi::DebugOutputSink debugSink_;
  winapi::DeviceIoControlObserver* observer_ = nullptr;
  std::vector<const vcl::TClassInfo*> classes_;
  std::vector<vcl::TPalettePage> palette_;
  vcl::TRegisterComponentsProc registerProc_;
  std::vector<std::string> packages_;
  winapi::HANDLE evn_;
  winapi::DWORD dwEvnCnt_;
  bool start_;
  Kelvara::THWInterrupt callBackProc_;
};

}  // namespace testing_support
