// SPDX-License-Identifier: MIT
// Event waiters: each wait takes one signal, a stop ends a blocked wait, and whenever the stop
// comes the event is left holding its own signals alone.
#include "winapi/event_waiter.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "winapi/events.h"
#include "winapi/handles.h"
#include "winapi/internal/event_object.h"

namespace {

using namespace winapi;

// An event with its driver-side view, whose descriptor tells whether anything at all is left in
// the counter.
struct TestEvent {
  explicit TestEvent(BOOL manualReset = FALSE, BOOL signalled = FALSE)
      : handle(CreateEventA(nullptr, manualReset, signalled, nullptr)),
        driverSide(ResolveVxDHandle(OpenVxDHandle(handle))) {}
  ~TestEvent() { CloseHandle(handle); }
  bool CounterEmpty() const {
    pollfd readable{driverSide->Fd(), POLLIN, 0};
    return ::poll(&readable, 1, 0) == 0;
  }
  bool Signalled() const { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
  HANDLE handle;
  std::shared_ptr<DriverEvent> driverSide;
};

constexpr EventWaiter::Outcome kSignalled{true, false};
constexpr EventWaiter::Outcome kStopped{false, true};
constexpr EventWaiter::Outcome kSignalledAndStopped{true, true};

TEST(EventWaiterTest, EachWaitTakesTheSignalAndAStopEndsABlockedWait) {
  TestEvent e;
  ASSERT_NE(e.driverSide, nullptr);
  EventWaiter waiter(e.handle);
  ASSERT_TRUE(waiter.IsValid());
  SetEvent(e.handle);
  SetEvent(e.handle);
  EXPECT_EQ(waiter.Wait(), kSignalled);
  EXPECT_FALSE(e.Signalled());  // the two signals were one, and the wait took it
  e.driverSide->Signal();
  EXPECT_EQ(waiter.Wait(), kSignalled);

  std::optional<EventWaiter::Outcome> blocked;
  std::thread thread([&] { blocked = waiter.Wait(); });
  waiter.Stop();  // before the wait blocks or while it does: either way it ends
  thread.join();
  EXPECT_EQ(blocked, kStopped);
  EXPECT_EQ(waiter.Wait(), kStopped);  // at once, taking nothing
  EXPECT_TRUE(e.CounterEmpty());
  SetEvent(e.handle);
  EXPECT_EQ(waiter.Wait(), kStopped);
  EXPECT_TRUE(e.Signalled());  // the signal was left for others
}

TEST(EventWaiterTest, ASignalPendingAtTheStopIsTakenWithIt) {
  TestEvent e;
  EventWaiter waiter(e.handle);
  SetEvent(e.handle);
  waiter.Stop();
  EXPECT_EQ(waiter.Wait(), kSignalledAndStopped);
  EXPECT_EQ(waiter.Wait(), kStopped);
  EXPECT_TRUE(e.CounterEmpty());
}

// Whenever the stop comes, the event holds what was signalled and nothing more once the waiter
// has gone.
TEST(EventWaiterTest, WheneverTheStopComesTheEventKeepsItsSignalsAlone) {
  struct Case {
    const char* name;
    bool signalBeforeStop;
    bool stopWhileWaiting;
  };
  const Case cases[] = {{"stopped, never waited", false, false},
                        {"stopped with a signal pending, never waited", true, false},
                        {"stopped while its wait blocks", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEvent e;
    {
      EventWaiter waiter(e.handle);
      if (c.signalBeforeStop) SetEvent(e.handle);
      if (c.stopWhileWaiting) {
        std::optional<EventWaiter::Outcome> got;
        std::thread thread([&] { got = waiter.Wait(); });
        waiter.Stop();
        thread.join();
        EXPECT_EQ(got, kStopped);
      } else {
        waiter.Stop();
      }
    }
    EXPECT_EQ(e.Signalled(), c.signalBeforeStop);
    EXPECT_TRUE(e.CounterEmpty());
  }
}

TEST(EventWaiterTest, StoppingOneOfTwoWaitersOnAnEventEndsThatOneOnly) {
  TestEvent e;
  EventWaiter first(e.handle), second(e.handle);
  std::optional<EventWaiter::Outcome> firstGot, secondGot;
  std::thread firstThread([&] { firstGot = first.Wait(); });
  std::thread secondThread([&] { secondGot = second.Wait(); });
  first.Stop();
  firstThread.join();
  EXPECT_EQ(firstGot, kStopped);
  SetEvent(e.handle);
  secondThread.join();
  EXPECT_EQ(secondGot, kSignalled);
  second.Stop();
  EXPECT_EQ(second.Wait(), kStopped);
  EXPECT_TRUE(e.CounterEmpty());
}

TEST(EventWaiterTest, AManualResetEventStaysSignalledAndAHandleOfNoEventStopsAtOnce) {
  TestEvent e(TRUE, TRUE);
  EventWaiter waiter(e.handle);
  EXPECT_EQ(waiter.Wait(), kSignalled);
  EXPECT_TRUE(e.Signalled());
  EventWaiter none(0x1234);
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.Wait(), kStopped);
  none.Stop();
}

}  // namespace
