// SPDX-License-Identifier: MIT
#include "tools/run_context.h"

#include <gtest/gtest.h>

#include <memory>

#include "drivers/sim/sim_driver.h"
#include "kelvara/kelvara.h"
#include "winapi/device_io.h"

namespace {

// Checks what a RunContext or a Machine sets up, and what it undoes when its scope ends or its
// constructor throws. The tests read the outcome from the simulated PC's control port, the exit
// status and the driver lookup. That lookup is shared by the tests, so a driver installed by hand
// is also removed by hand.
constexpr std::uint8_t kSpeakerBits = 0x03;  // port 0x61: timer 2 gate and speaker data
constexpr char kOtherDriver[] = "other.vxd";

// Records, when the run lets it go, whether the speaker was still on: attachments go after
// the speaker guard, while the machine is still there.
struct SpeakerProbe {
  sim::SimulatedPc* pc;
  bool* onAtEnd;
  // Either bit counts as on: a control value of 0x01 gives true.
  ~SpeakerProbe() { *onAtEnd = (pc->ControlPort().Control() & kSpeakerBits) != 0; }
};

struct GuardCase {
  const char* name;
  tool::RunNeeds needs;
  bool wantOnAtEnd;
};

TEST(RunContextTest, TheSpeakerGuardSwitchesOffWhatACommandLeftSounding) {
  const GuardCase cases[] = {
      {"may sound", {.stopSignals = true, .speaker = true}, false},
      {"quiet command", {}, true},  // no guard: the component's behaviour, the tone goes on
  };
  for (const GuardCase& c : cases) {
    bool onAtEnd = false;
    {
      tool::RunContext context(tool::RunOptions{}, c.needs);
      // The temporary probe also writes onAtEnd, as it dies at the end of this statement; the
      // attached copy writes last, and its value is the one checked.
      context.Attach(std::make_shared<SpeakerProbe>(SpeakerProbe{context.Pc(), &onAtEnd}));
      // Declared after context, so it is destroyed first, while the machine is still there.
      Kelvara::TKelvara k(nullptr);
      ASSERT_TRUE(k.OpenDriver());
      k.SpeakerOn(2712);
      // Without this check a tone that never started would pass for one the guard switched off.
      ASSERT_NE(context.Pc()->ControlPort().Control() & kSpeakerBits, 0) << c.name;
    }
    EXPECT_EQ(onAtEnd, c.wantOnAtEnd) << c.name;
  }
}

TEST(RunContextTest, SetUpStepsRunInOrderOnTheBuiltMachineAndStopsGiveTheSignalStatus) {
  tool::RunOptions options;
  std::vector<int> order;
  options.setUp.push_back(
      [&order](tool::RunContext& c) { order.push_back(c.Pc() != nullptr ? 1 : -1); });
  options.setUp.push_back([&order](tool::RunContext&) { order.push_back(2); });
  tool::RunContext context(options, {.stopSignals = true});
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(context.Status(tool::kExitOk), tool::kExitOk);
  context.Signals()->Request(SIGHUP);
  EXPECT_TRUE(context.StopRequested());
  EXPECT_EQ(context.Status(tool::kExitOk), tool::kExitSignalBase + SIGHUP);
}

TEST(RunContextTest, AFailingSetUpStepUndoesTheMachine) {
  tool::RunOptions options;
  options.setUp.push_back([](tool::RunContext&) { throw std::runtime_error("no recorder"); });
  // A constructor that throws gets no destructor call, so the driver must be gone without one.
  EXPECT_THROW(tool::RunContext(options, {}), std::runtime_error);
  EXPECT_EQ(winapi::FindDriver(Kelvara::kDriverFileName), nullptr);
}

TEST(MachineTest, RemovesOnlyTheDriverItInstalled) {
  auto otherPc = sim::SimulatedPc::Builder().Build();
  winapi::InstallDriver(kOtherDriver, std::make_shared<sim::SimulatedPcDriver>(otherPc));
  {
    tool::Machine machine("sim");
    EXPECT_TRUE(machine.HasDriver());
    EXPECT_NE(winapi::FindDriver(Kelvara::kDriverFileName), nullptr);
  }
  EXPECT_EQ(winapi::FindDriver(Kelvara::kDriverFileName), nullptr);
  EXPECT_NE(winapi::FindDriver(kOtherDriver), nullptr);
  {
    tool::Machine none("none");
    EXPECT_FALSE(none.HasDriver());
  }
  EXPECT_NE(winapi::FindDriver(kOtherDriver), nullptr);
  // Only EXPECTs come before this, so a failed check still reaches the removal.
  winapi::RemoveDriver(kOtherDriver);
  EXPECT_THROW(tool::Machine("mars"), std::invalid_argument);
}

}  // namespace
