// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "winapi/debug_output.h"
#include "winapi/events.h"
#include "winapi/handles.h"
#include "winapi/internal/injected_faults.h"
#include "winapi/modules.h"
#include "winapi/waits.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Kelvara::dwEvnCnt;
using Kelvara::TBlock;

// A handler target that counts its calls and lets a test wait for a number of them.
class Handler {
 public:
  void Hit() {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      ++calls_;
      action = onCall;
    }
    changed_.notify_all();
    if (action) action();
  }
  // Waits (bounded) until at least n calls were made; returns the number made.
  int WaitFor(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return calls_ >= n; });
    return calls_;
  }
  int Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  Kelvara::THWInterrupt Method() { return Kelvara::THWInterrupt::Bind<&Handler::Hit>(this); }
  std::function<void()> onCall;  // set before installing

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
};

// Waits (bounded) until dwEvnCnt reaches n; the count only changes on the wait thread.
bool CountReaches(winapi::DWORD n) {
  for (int i = 0; i < 20000 && dwEvnCnt.load() < n; ++i) std::this_thread::sleep_for(1ms);
  return dwEvnCnt.load() >= n;
}

class InterruptTest : public ComponentTest {
 protected:
  void SetUp() override {
    InstallPath1();
    baselineHandles = winapi::handles::OpenCount();
  }
  // A component on the recording driver, opened, with its line chosen.
  std::unique_ptr<Probe> Open(winapi::DWORD irq = 5) {
    auto k = std::make_unique<Probe>(nullptr);
    EXPECT_TRUE(k->OpenDriver());
    k->SetIRQNum(irq);
    return k;
  }
  std::vector<winapi::DWORD> Codes() {
    std::vector<winapi::DWORD> codes;
    for (const Request& r : driver->Requests()) codes.push_back(r.code);
    return codes;
  }
  std::size_t baselineHandles = 0;
};

TEST_F(InterruptTest, LineOutsideThreeToFifteenOrUnchangedIsIgnored) {
  auto k = Open(7);
  k->SetIRQ(true);
  ASSERT_TRUE(k->IsIRQSet());
  for (winapi::DWORD n : {0u, 2u, 7u, 16u, 20u, 0xFFFFFFFFu}) {
    k->SetIRQNum(n);
    EXPECT_EQ(k->IRQ(), 7u) << n;
    EXPECT_TRUE(k->IsIRQSet()) << n;
  }
  EXPECT_EQ(Codes(), (std::vector<winapi::DWORD>{Kelvara::rqSetIRQ}));
  EXPECT_EQ(driver->Requests()[0].in.Field1, 7u);
}

TEST_F(InterruptTest, NewLineWhileHookedReleasesAndStaysReleased) {
  auto k = Open(7);
  k->SetIRQ(true);
  k->SetIRQNum(3);
  EXPECT_EQ(k->IRQ(), 3u);
  EXPECT_FALSE(k->IsIRQSet());
  EXPECT_EQ(k->FThread, 0u);
  EXPECT_EQ(k->FEvent, 0u);
  ASSERT_EQ(driver->Requests().size(), 2u);
  EXPECT_EQ(driver->Requests()[1], (Request{Kelvara::rqSetIRQ, {0, 0}, 8, 8}));
}

TEST_F(InterruptTest, SetIRQWhileHookedReleasesWhateverTheValue) {
  for (bool value : {true, false}) {
    auto k = Open();
    k->SetIRQ(true);
    ASSERT_TRUE(k->IsIRQSet());
    k->SetIRQ(value);
    EXPECT_FALSE(k->IsIRQSet()) << value;
    EXPECT_EQ(driver->Requests().back().in, (TBlock{0, 0}));
  }
  EXPECT_EQ(winapi::handles::OpenCount(), baselineHandles);
}

TEST_F(InterruptTest, SetIRQFalseWithoutHookSendsNothingButMasks) {
  auto k = Open();
  k->FUnmasked = 1;
  k->SetIRQ(false);
  EXPECT_TRUE(k->IsIRQMasked());
  EXPECT_TRUE(driver->Requests().empty());
}

TEST_F(InterruptTest, ClosedDriverMakesSetIRQDoNothing) {
  Probe k(nullptr);
  k.FUnmasked = 1;
  k.SetIRQ(true);
  EXPECT_FALSE(k.IsIRQMasked());
  EXPECT_EQ(k.FEvent, 0u);
}

TEST_F(InterruptTest, InstallSendsLineAndDriverSideHandleAndStartsMasked) {
  auto k = Open(9);
  k->SetIRQ(true);
  ASSERT_TRUE(k->IsIRQSet());
  EXPECT_TRUE(k->IsIRQMasked());
  EXPECT_NE(k->FEvent, 0u);
  EXPECT_NE(k->FThread, 0u);
  EXPECT_EQ(Kelvara::Evn.load(), k->FEvent);
  const Request sent = driver->Requests()[0];
  EXPECT_EQ(sent.in.Field1, 9u);
  EXPECT_EQ(sent.in.Field2, winapi::OpenVxDHandle(k->FEvent));
  k->SetIRQMask(false);
  EXPECT_FALSE(k->IsIRQMasked());
  EXPECT_EQ(driver->Requests()[1], (Request{Kelvara::rqSetIRQMask, {1, sent.in.Field2}, 8, 8}));
  k->SetIRQMask(true);
  EXPECT_TRUE(k->IsIRQMasked());
  EXPECT_EQ(driver->Requests()[2].in.Field1, 0u);
}

TEST_F(InterruptTest, MaskWithoutHookSendsNothing) {
  auto k = Open();
  k->SetIRQMask(false);
  EXPECT_TRUE(k->IsIRQMasked());
  k->SimulateIRQ();
  EXPECT_TRUE(driver->Requests().empty());
}

TEST_F(InterruptTest, EventStartsSignalledSoOneCallComesBeforeAnyInterrupt) {
  Handler h;
  auto k = Open();
  k->SetOnHardwareInterrupt(h.Method());
  k->SetIRQ(true);
  EXPECT_EQ(h.WaitFor(1), 1);
  EXPECT_TRUE(CountReaches(1));
  ASSERT_TRUE(driver->Fire());
  EXPECT_EQ(h.WaitFor(2), 2);
  EXPECT_TRUE(CountReaches(2));
}

TEST_F(InterruptTest, SimulateIsSentOnlyOnAMaskedHookedLine) {
  auto k = Open();
  k->SimulateIRQ();  // not hooked
  k->SetIRQ(true);
  k->SimulateIRQ();  // hooked, masked
  k->SetIRQMask(false);
  k->SimulateIRQ();  // hooked, unmasked
  EXPECT_EQ(Codes(), (std::vector<winapi::DWORD>{Kelvara::rqSetIRQ, Kelvara::rqSimulateIRQ,
                                                 Kelvara::rqSetIRQMask}));
  EXPECT_EQ(driver->Requests()[1].inSize, 0u);
  EXPECT_EQ(driver->Requests()[1].outSize, 0u);
}

TEST_F(InterruptTest, HandlerIsTheOneCopiedAtInstallation) {
  Handler h;
  auto k = Open();
  k->SetIRQ(true);
  ASSERT_TRUE(CountReaches(1));
  k->SetOnHardwareInterrupt(h.Method());
  driver->Fire();
  ASSERT_TRUE(CountReaches(2));
  k->SetIRQ(false);  // the join makes every call the thread made visible
  EXPECT_EQ(h.Calls(), 0);
  EXPECT_FALSE(Kelvara::start.load());
}

TEST_F(InterruptTest, ReceiverWithoutCodeCountsButCallsNothing) {
  Handler h;
  auto k = Open();
  k->SetOnHardwareInterrupt(Kelvara::THWInterrupt{nullptr, &h});
  k->SetIRQ(true);
  ASSERT_TRUE(CountReaches(1));
  k->SetIRQ(false);
  EXPECT_EQ(h.Calls(), 0);
  EXPECT_FALSE(Kelvara::start.load());
  EXPECT_EQ(Kelvara::CallBackProc.load().Data, &h);
}

TEST_F(InterruptTest, RefusedInstallClosesItsEventAndStartsNoThread) {
  driver->hookReply = 0;
  auto k = Open(0);  // line 0 is sent as it is; the driver's reply decides
  k->SetIRQ(true);
  EXPECT_FALSE(k->IsIRQSet());
  EXPECT_EQ(driver->Requests()[0].in.Field1, 0u);
  EXPECT_NE(driver->Requests()[0].in.Field2, 0u);
  EXPECT_EQ(k->FEvent, 0u);
  EXPECT_EQ(k->FThread, 0u);
  k.reset();
  EXPECT_EQ(winapi::handles::OpenCount(), baselineHandles);
}

TEST_F(InterruptTest, MissingKernelServicesStopTheInstallBeforeAnEvent) {
  for (auto features : {std::pair{false, true}, std::pair{true, false}}) {
    winapi::SetPlatformFeatures(features.first, features.second);
    auto k = Open();
    k->FUnmasked = 1;
    k->SetIRQ(true);
    winapi::SetPlatformFeatures(true, true);
    EXPECT_FALSE(k->IsIRQSet());
    EXPECT_TRUE(k->IsIRQMasked());
    EXPECT_EQ(k->FEvent, 0u);
  }
  EXPECT_TRUE(driver->Requests().empty());
}

// The first handler call comes at once (the event starts signalled), often before the
// installing thread has returned: a release made there must still find and retire the thread.
// The thread released from inside its handler ends on its own once the handler returns; until
// then it still holds the named event, and an installation made meanwhile would be handed that
// event with its first signal already consumed. Each round therefore waits, through a handle of
// its own to the thread, until the previous thread has ended.
TEST_F(InterruptTest, ReleaseFromInsideTheHandlerDoesNotWaitForItself) {
  for (int round = 0; round < 50; ++round) {
    Handler h;
    auto k = Open();
    std::atomic<bool> released{false};
    winapi::HANDLE waitThread = 0;
    Probe* raw = k.get();
    h.onCall = [raw, &released, &waitThread] {
      winapi::DuplicateHandle(winapi::GetCurrentProcess(), raw->FThread,
                              winapi::GetCurrentProcess(), &waitThread, 0, winapi::FALSE,
                              winapi::DUPLICATE_SAME_ACCESS);
      raw->SetIRQ(false);
      released = true;
    };
    k->SetOnHardwareInterrupt(h.Method());
    k->SetIRQ(true);
    ASSERT_EQ(h.WaitFor(1), 1) << "round " << round;
    // The release in the handler returned without waiting for its own thread.
    for (int i = 0; i < 20000 && !released; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(released);
    winapi::UniqueHandle threadEnded(waitThread);
    ASSERT_TRUE(threadEnded.IsOpen());
    ASSERT_EQ(winapi::WaitForSingleObject(threadEnded, 20000), winapi::WAIT_OBJECT_0)
        << "the released thread ends once its handler returns, round " << round;
    EXPECT_FALSE(k->IsIRQSet());
    EXPECT_EQ(k->FThread, 0u) << "round " << round;
    EXPECT_EQ(k->FEvent, 0u);
    auto sent = driver->Requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.back().in, (TBlock{0, 0}));
    driver->Fire();  // nothing is hooked any more
    k.reset();
    EXPECT_EQ(h.Calls(), 1);
    driver->requests.clear();
  }
  EXPECT_EQ(winapi::handles::OpenCount(), baselineHandles);
}

TEST_F(InterruptTest, HandlerThatThrowsLeavesTheThreadWaiting) {
  Handler h;
  auto k = Open();
  h.onCall = [] { throw std::runtime_error("handler failed"); };
  k->SetOnHardwareInterrupt(h.Method());
  k->SetIRQ(true);
  ASSERT_EQ(h.WaitFor(1), 1);
  driver->Fire();
  EXPECT_EQ(h.WaitFor(2), 2);
}

TEST_F(InterruptTest, DestroyingAComponentWithAHookRecordedOnAClosedDriverRetiresItsThread) {
  Handler h;
  auto k = Open();
  k->SetOnHardwareInterrupt(h.Method());
  k->SetIRQ(true);
  ASSERT_EQ(h.WaitFor(1), 1);
  k->CloseDriver();
  EXPECT_TRUE(k->IsIRQSet());  // still recorded: a release needs the driver
  k.reset();
  EXPECT_EQ(driver->Requests().size(), 1u);  // no release was sent
  EXPECT_EQ(winapi::handles::OpenCount(), baselineHandles);
  EXPECT_EQ(h.Calls(), 1);
}

TEST_F(InterruptTest, DestroyingAHookedComponentWhileInterruptsArrive) {
  for (int round = 0; round < 20; ++round) {
    Handler h;
    auto k = Open();
    Probe* raw = k.get();
    h.onCall = [raw] { (void)raw->IRQ(); };  // touches the component from the wait thread
    k->SetOnHardwareInterrupt(h.Method());
    k->SetIRQ(true);
    std::atomic<bool> firing{true};
    std::thread source([&] {
      while (firing) driver->Fire();
    });
    h.WaitFor(2);
    k.reset();
    firing = false;
    source.join();
  }
  EXPECT_EQ(winapi::handles::OpenCount(), baselineHandles);
}

// Two components share the slot: the second's constructor clears Evn and the count, and both
// install on the one named event; each release stops its own thread only.
TEST_F(InterruptTest, TwoComponentsSharingTheSlot) {
  Handler ha, hb;
  auto a = Open(4);
  a->SetOnHardwareInterrupt(ha.Method());
  a->SetIRQ(true);
  ASSERT_EQ(ha.WaitFor(1), 1);
  auto b = Open(3);
  EXPECT_EQ(Kelvara::Evn.load(), 0u);
  EXPECT_EQ(dwEvnCnt.load(), 0u);
  driver->Fire();  // a's thread still waits on a's event
  EXPECT_EQ(ha.WaitFor(2), 2);
  EXPECT_TRUE(CountReaches(1));
  b->SetOnHardwareInterrupt(hb.Method());
  b->SetIRQ(true);
  EXPECT_EQ(Kelvara::Evn.load(), b->FEvent);
  a->SetIRQ(false);  // returns: the stop reaches a's thread, not b's
  EXPECT_FALSE(a->IsIRQSet());
  // The named event existed, so b's install did not signal it; b's thread is still there.
  winapi::SetEvent(b->FEvent);
  EXPECT_GE(hb.WaitFor(1), 1);
  b.reset();
  a.reset();
  EXPECT_EQ(winapi::handles::OpenCount(), baselineHandles);
}

// Install and release in a loop while a source interrupts at full rate, with components made
// and destroyed on other threads at the same time.
TEST_F(InterruptTest, StressInstallReleaseUnderInterruptsAndConcurrentComponents) {
  std::atomic<bool> running{true};
  std::thread source([&] {
    while (running) driver->Fire();
  });
  std::vector<std::thread> churn;
  for (int t = 0; t < 2; ++t) {
    churn.emplace_back([&] {
      while (running) {
        Probe other(nullptr);
        other.OpenDriver();
        other.ReadByte(0x61);
      }
    });
  }
  Handler h;
  auto k = Open();
  k->SetOnHardwareInterrupt(h.Method());
  for (int i = 0; i < 200; ++i) {
    k->SetIRQ(true);
    ASSERT_TRUE(k->IsIRQSet());
    if (i % 3 == 0) k->SetIRQMask(false);
    k->SetIRQ(false);
    ASSERT_FALSE(k->IsIRQSet());
    ASSERT_EQ(k->FThread, 0u);
  }
  running = false;
  source.join();
  for (auto& t : churn) t.join();
  EXPECT_GE(h.Calls(), 1);
  k.reset();
  EXPECT_EQ(winapi::handles::OpenCount(), baselineHandles);
}

// The event is created signalled; a release right after the installation must not beat that
// first signal: every cycle gives exactly one count and one handler call, however soon the
// release comes.
TEST_F(InterruptTest, ImmediateReleaseStillCountsAndHandlesTheFirstSignalOnce) {
  Handler h;
  auto k = Open();
  k->SetOnHardwareInterrupt(h.Method());
  constexpr int kCycles = 200;
  for (int i = 1; i <= kCycles; ++i) {
    k->SetIRQ(true);
    ASSERT_TRUE(k->IsIRQSet());
    k->SetIRQ(true);  // ActiveIRQ set True again: the release
    ASSERT_FALSE(k->IsIRQSet());
    // The release has joined the thread: its count and call are done and visible.
    ASSERT_EQ(dwEvnCnt.load(), static_cast<winapi::DWORD>(i)) << "cycle " << i;
    ASSERT_EQ(h.Calls(), i) << "cycle " << i;
  }
  k.reset();
  EXPECT_EQ(winapi::handles::OpenCount(), baselineHandles);
}

// When the system refuses the wait thread or one of its events, the installation is undone
// through the driver and the reason is said on the diagnostic channel; nothing is left behind.
TEST_F(InterruptTest, AWaitThreadTheSystemRefusesUndoesTheInstallationAndSaysWhy) {
  struct Case {
    const char* what;
    winapi::faults::Kind kind;
    int successesFirst;  // the hook's own event comes first, then the wait thread's
    const char* reason;
  };
  const Case cases[] = {
      {"the start event", winapi::faults::Kind::Eventfd, 1, "an event"},
      {"the thread's own completion event", winapi::faults::Kind::Eventfd, 2, "a thread"},
      {"the thread", winapi::faults::Kind::Thread, 0, "a thread"},
  };
  std::vector<std::string> said;
  auto previous =
      winapi::SetDebugOutputSink([&](std::string_view text) { said.emplace_back(text); });
  for (const Case& c : cases) {
    said.clear();
    dwEvnCnt = 0;
    Handler h;
    auto k = Open(9);
    const std::size_t first = driver->Requests().size();
    k->SetOnHardwareInterrupt(h.Method());
    winapi::faults::FailAfter(c.kind, c.successesFirst);
    k->SetIRQ(true);
    winapi::faults::Reset();
    EXPECT_FALSE(k->IsIRQSet()) << c.what;
    EXPECT_EQ(k->FThread, 0u) << c.what;
    EXPECT_EQ(k->FEvent, 0u) << c.what;
    auto requests = driver->Requests();
    ASSERT_EQ(requests.size(), first + 2) << c.what;
    EXPECT_EQ(requests[first].in.Field1, 9u) << c.what;
    EXPECT_EQ(requests[first + 1], (Request{Kelvara::rqSetIRQ, {0, 0}, 8, 8})) << c.what;
    ASSERT_EQ(said.size(), 1u) << c.what;
    EXPECT_NE(said[0].find("IRQ 9"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find(c.reason), std::string::npos) << c.what << ": " << said[0];
    EXPECT_EQ(dwEvnCnt.load(), 0u) << c.what;
    EXPECT_EQ(h.Calls(), 0) << c.what;
    // The component is as usable as before: the next installation works.
    k->SetIRQ(true);
    EXPECT_TRUE(k->IsIRQSet()) << c.what;
    EXPECT_EQ(h.WaitFor(1), 1) << c.what;
    k.reset();
    EXPECT_EQ(winapi::handles::OpenCount(), baselineHandles) << c.what;
  }
  winapi::SetDebugOutputSink(previous);
}

}  // namespace
