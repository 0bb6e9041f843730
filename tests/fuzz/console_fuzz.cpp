// SPDX-License-Identifier: MIT
// The tool's console line interpreter on any script, on a simulated PC whose time passes only
// when a line sleeps (Sound, wait): every line runs or fails with its "line N: reason", and
// the component the console made goes with it, leaving no handle or hook behind.
#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/sim_driver.h"
#include "fuzz_check.h"
#include "kelvara/driver_protocol.h"
#include "starting_state.h"
#include "support/process_state.h"
#include "tools/console.h"
#include "winapi/device_io.h"
#include "winapi/sleep.h"

namespace {

// A sleep lets at most this much device time pass, so that a long tone or wait costs the
// fuzzer nothing.
constexpr winapi::DWORD kMaxSleepMs = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const testing_support::ProcessState& state = fuzz::StartingState(fuzz::AnswerMessageBoxes);
  {
    auto clock = std::make_shared<sim::ManualClock>();
    auto pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
    winapi::InstallDriver(Kelvara::kDriverFileName, std::make_shared<sim::SimulatedPcDriver>(pc));
    winapi::SetSleeper([clock](winapi::DWORD ms) {
      clock->Advance(std::chrono::milliseconds(std::min(ms, kMaxSleepMs)));
    });

    std::ostringstream out;
    std::ostringstream err;
    {
      tool::Console console(out, err);
      std::istringstream script(std::string(reinterpret_cast<const char*>(data), size));
      const int status = console.Run(script);
      FUZZ_CHECK(status == 0 || status == 1, "the console ended with another status than 0 or 1");
      FUZZ_CHECK((status == 1) == !err.str().empty(),
                 "the console's status and its error output disagree");
      FUZZ_CHECK(err.str().empty() || err.str().starts_with("line "),
                 "a failed line's message does not start with its line number");
    }
    FUZZ_CHECK(state.NewHandles().empty(), "the console left a handle open");
  }
  FUZZ_CHECK(state.Restore().empty(), "the process state could not be put back");
  return 0;
}
