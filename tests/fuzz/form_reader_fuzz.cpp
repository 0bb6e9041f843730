// SPDX-License-Identifier: MIT
// The form reader on any bytes: a binary form, a resource-wrapped one or a text form, read into
// a TFuzzForm with the classes of form_classes.h, TKelvara among them, on a simulated PC. Every
// input must load or fail with the framework's error; either way it leaves no component, handle
// or hook behind.
#include <memory>
#include <span>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/sim_driver.h"
#include "form_classes.h"
#include "fuzz_check.h"
#include "kelvara/driver_protocol.h"
#include "support/process_state.h"
#include "vcl/form_file.h"
#include "winapi/device_io.h"
#include "winapi/message_box.h"

namespace {

// The state every input starts from: the classes registered, message boxes answered at once.
const testing_support::ProcessState& StartingState() {
  static const testing_support::ProcessState* state = [] {
    fuzz::RegisterFormClasses();
    winapi::SetMessagePresenter([](winapi::HWND, std::string_view, std::string_view, winapi::UINT) {
      return winapi::IDOK;
    });
    return new testing_support::ProcessState;
  }();
  return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const testing_support::ProcessState& state = StartingState();
  {
    // A fresh PC per input, on a clock only this target moves (it never does: no device time
    // passes while a form loads).
    auto pc = sim::SimulatedPc::Builder().WithClock(std::make_shared<sim::ManualClock>()).Build();
    winapi::InstallDriver(Kelvara::kDriverFileName, std::make_shared<sim::SimulatedPcDriver>(pc));
    auto root = std::make_unique<fuzz::TFuzzForm>(nullptr);
    try {
      vcl::ReadForm(std::span<const std::uint8_t>(data, size), root.get());
    } catch (const vcl::EFilerError&) {
      // Refused with the framework's error: what bad input must get.
    }
    root.reset();
    FUZZ_CHECK(state.NewHandles().empty(), "a form left a handle open after its root went");
  }
  FUZZ_CHECK(state.Restore().empty(), "the process state could not be put back");
  return 0;
}
