// SPDX-License-Identifier: MIT
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vcl/component.h"
#include "vcl/typinfo.h"
#include "winapi/debug_output.h"
#include "winapi/events.h"
#include "winapi/internal/injected_faults.h"

namespace {

using testing_support::ProcessState;

class TStrayGadget : public vcl::TComponent {
 public:
  using TComponent::TComponent;
  static const vcl::TClassInfo& ClassInfo() {
    // Static, because the registry is handed this object by reference and a snapshot keeps class
    // infos as plain pointers.
    static const vcl::TClassInfo info{
        vcl::TClassBuilder<TStrayGadget>("TStrayGadget", vcl::TComponent::ClassInfo())};
    return info;
  }
};

class NoDriver final : public winapi::DeviceDriver {
 public:
  // The tests only look this driver up by name and compare pointers, so it has no device file to
  // give.
  std::unique_ptr<winapi::DeviceFile> Open(winapi::DWORD, winapi::DWORD) override {
    return nullptr;
  }
};

// Everything a run may change, changed, and then put back by one Restore.
TEST(ProcessStateTest, RestorePutsBackEveryGlobalARunChanged) {
  auto kept = std::make_shared<NoDriver>();
  winapi::InstallDriver("kept.vxd", kept);
  vcl::RegisterComponents("Kept", {&vcl::TComponent::ClassInfo()});
  const winapi::HANDLE keptEvent =
      winapi::CreateEventA(nullptr, winapi::FALSE, winapi::FALSE, "KEPT");
  std::string keptOutput;
  winapi::SetDebugOutputSink([&keptOutput](std::string_view text) { keptOutput += text; });
  const ProcessState saved;

  winapi::RemoveDriver("kept.vxd");
  std::string strayOutput;
  winapi::SetDebugOutputSink([&strayOutput](std::string_view text) { strayOutput += text; });
  winapi::InstallDriver("stray.vxd", std::make_shared<NoDriver>());
  const winapi::HANDLE stray = winapi::CreateEventA(nullptr, winapi::TRUE, winapi::TRUE, "STRAY");
  // Armed after the stray event is made, since the fault is aimed at making events.
  winapi::faults::FailAfter(winapi::faults::Kind::Eventfd, 0);
  winapi::SetPlatformFeatures(false, false);
  int sleeps = 0;
  winapi::SetSleeper([&sleeps](winapi::DWORD) { ++sleeps; });
  winapi::SetSystemDirectory("D:\\ELSEWHERE");
  vcl::ClearRegistry();
  vcl::RegisterComponents("Stray", {&TStrayGadget::ClassInfo()});
  Kelvara::Evn = 1234;
  Kelvara::dwEvnCnt = 99;
  Kelvara::start = true;
  EXPECT_EQ(saved.NewHandles(), std::vector<winapi::HANDLE>{stray});

  // An empty result also shows that keptEvent stayed open: Restore adds a line for each saved
  // handle it finds closed.
  EXPECT_TRUE(saved.Restore().empty());

  EXPECT_EQ(winapi::FindDriver("kept.vxd"), kept);
  EXPECT_EQ(winapi::FindDriver("stray.vxd"), nullptr);
  EXPECT_TRUE(saved.NewHandles().empty());
  EXPECT_EQ(winapi::WaitForSingleObject(stray, 0), winapi::WAIT_FAILED);
  // The stray event's name went with its last handle: a new one starts unsignalled.
  const winapi::HANDLE again = winapi::CreateEventA(nullptr, winapi::TRUE, winapi::FALSE, "STRAY");
  EXPECT_EQ(winapi::WaitForSingleObject(again, 0), winapi::WAIT_TIMEOUT);
  winapi::CloseHandle(again);
  EXPECT_NE(winapi::GetModuleHandleA("KERNEL32.DLL"), 0u);
  EXPECT_TRUE(winapi::CurrentPlatformFeatures().openVxDHandleExported);
  winapi::Sleep(0);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(winapi::SystemDirectory(), winapi::kDefaultSystemDirectory);
  EXPECT_EQ(vcl::GetClass("TStrayGadget"), nullptr);
  EXPECT_EQ(vcl::GetClass("TComponent"), &vcl::TComponent::ClassInfo());
  ASSERT_EQ(vcl::PalettePages().size(), 1u);
  EXPECT_EQ(vcl::PalettePages()[0].Name, "Kept");
  // Restore writes back the saved values, not zeros: these three checks hold only if the unit's
  // globals were still 0 and false when saved was built.
  EXPECT_EQ(Kelvara::Evn.load(), 0u);
  EXPECT_EQ(Kelvara::dwEvnCnt.load(), 0u);
  EXPECT_FALSE(Kelvara::start.load());

  winapi::OutputDebugStringA("after");
  EXPECT_EQ(keptOutput, "after");
  EXPECT_EQ(strayOutput, "");
  // The injected fault is gone: the next event is made.
  const winapi::HANDLE made = winapi::CreateEventA(nullptr, winapi::FALSE, winapi::FALSE, nullptr);
  EXPECT_NE(made, 0u);
  winapi::CloseHandle(made);

  // ProcessState has no destructor that restores, so the test undoes its own setup. The sink
  // refers to the local keptOutput and must be replaced before that string is destroyed.
  winapi::SetDebugOutputSink({});
  winapi::CloseHandle(keptEvent);
  winapi::RemoveAllDrivers();
  vcl::ClearRegistry();
}

TEST(ProcessStateTest, RestoreReportsAHandleClosedSinceItWasSaved) {
  const winapi::HANDLE event = winapi::CreateEventA(nullptr, winapi::FALSE, winapi::FALSE, nullptr);
  const ProcessState saved;
  winapi::CloseHandle(event);
  // A closed handle cannot be reopened, so Restore names it and still puts the rest back.
  const std::vector<std::string> problems = saved.Restore();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "handle " + std::to_string(event) + " has been closed");
}

}  // namespace
