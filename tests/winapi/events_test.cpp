// SPDX-License-Identifier: MIT
#include "winapi/events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "winapi/device_io.h"
#include "winapi/modules.h"
#include "winapi/threads.h"

namespace {

using namespace winapi;

TEST(EventTest, AutoResetKeepsASignalForTheNextWaitAndCollapsesSeveral) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  SetEvent(e);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);  // the two signals were one
  CloseHandle(e);
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(EventTest, NamedEventOpensTheSameObjectAndLeavesItsStateAlone) {
  HANDLE a = CreateEventA(nullptr, FALSE, TRUE, "ON_IRQ_TEST");
  HANDLE b = CreateEventA(nullptr, TRUE, FALSE, "ON_IRQ_TEST");
  ASSERT_NE(a, b);
  EXPECT_EQ(OpenVxDHandle(a), OpenVxDHandle(b));
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // still signalled, still auto-reset
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
  // Once the last handle is gone the name makes a new event with the given state.
  HANDLE c = CreateEventA(nullptr, FALSE, FALSE, "ON_IRQ_TEST");
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
  CloseHandle(c);
}

// A driver may keep an event after the program closed its last handle; the name is free again
// all the same, and the old event's signals do not reach the new one.
TEST(EventTest, NameIsForgottenWithTheLastHandleEvenWhileADriverHoldsTheEvent) {
  HANDLE a = CreateEventA(nullptr, FALSE, TRUE, "ON_IRQ_HELD");
  ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  auto held = ResolveVxDHandle(OpenVxDHandle(a));
  ASSERT_NE(held, nullptr);
  CloseHandle(a);
  HANDLE b = CreateEventA(nullptr, FALSE, TRUE, "ON_IRQ_HELD");
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // a new event, created signalled
  held->Signal();
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  CloseHandle(b);
}

TEST(EventTest, ClosedHandleValueStaysInvalidOverManyReopens) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(first);
  for (int i = 0; i < 20000; ++i) {
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(h, first) << "after " << i << " reopens";
    CloseHandle(h);
  }
  EXPECT_FALSE(SetEvent(first));
}

TEST(EventTest, WaitOnAHandleThatIsNotWaitableFails) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(0, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(OpenVxDHandle(e), 0u);
}

// A waiter whose handle is closed under it keeps the event, and a driver can still wake it.
TEST(EventTest, ClosingAHandleWhileAnotherThreadWaitsIsSafe) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD vxd = OpenVxDHandle(e);
  auto driverSide = ResolveVxDHandle(vxd);
  ASSERT_NE(driverSide, nullptr);
  std::atomic<DWORD> result{0xDEAD};
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    waiting = true;
    result = WaitForSingleObject(e, INFINITE);
  });
  while (!waiting) std::this_thread::yield();
  CloseHandle(e);
  driverSide->Signal();
  waiter.join();
  // Either the wait started before the close and was woken, or it found the handle closed.
  EXPECT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_FAILED) << result;
  driverSide.reset();
  EXPECT_EQ(ResolveVxDHandle(vxd), nullptr);  // the event is gone; its value resolves to nothing
}

TEST(EventTest, DriverSideHandleSignalsTheEventThroughItsEventfd) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto driverSide = ResolveVxDHandle(OpenVxDHandle(e));
  ASSERT_NE(driverSide, nullptr);
  std::uint64_t one = 1;
  ASSERT_EQ(::write(driverSide->Fd(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ResolveVxDHandle(12345), nullptr);
  CloseHandle(e);
}

DWORD WINAPI_TestProc(LPVOID p) {
  auto* counter = static_cast<std::atomic<int>*>(p);
  ++*counter;
  return 0;
}

TEST(ThreadTest, HandleIsSignalledWhenTheThreadEnds) {
  std::atomic<int> counter{0};
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WINAPI_TestProc, &counter, 0, &id);
  ASSERT_NE(t, 0u);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  CloseHandle(t);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, &id), 0u);
}

TEST(ModuleTest, Kernel32IsFoundInAnyCaseAndExportsOpenVxDHandle) {
  HMODULE k = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(k, 0u);
  EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), k);
  EXPECT_EQ(GetModuleHandleA("USER32.DLL"), 0u);
  auto fn = reinterpret_cast<OpenVxDHandleFn>(GetProcAddress(k, "OpenVxDHandle"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(GetProcAddress(k, "openvxdhandle"), nullptr);
  SetPlatformFeatures(true, false);
  EXPECT_EQ(GetProcAddress(k, "OpenVxDHandle"), nullptr);
  SetPlatformFeatures(false, true);
  EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), 0u);
  SetPlatformFeatures(true, true);
}

}  // namespace
