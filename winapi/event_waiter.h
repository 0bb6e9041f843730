// SPDX-License-Identifier: MIT
// Event waiters: one thread's waits on an auto-reset event, each one blocking read of the
// event's descriptor, that another thread can end.
//
// A thread that serves an event for a long time (a hook's wait thread) would otherwise wait on
// two objects, the event and a stop event of its own, paying a poll on both and then a read for
// every signal. An EventWaiter waits on the event alone. A stop that finds the waiter running
// is seen by its next wait, which then does not block; one that finds it blocking (or about to
// block) wakes it through the event's own counter, adding a stop token there, above the bits
// that count signals, and only a stopped waiter takes one. Every other taker of the counter (a
// wait through WaitForSingleObject, ResetEvent, another waiter) puts the tokens it reads back
// and sees only the signals, so the event's state is its signals alone; a wait that finds
// nothing but another's token tries again. A token is in the counter only from such a stop
// until its waiter wakes, which takes it before the signal it may have taken is reported to the
// event's wait observer.
//
// A waiter on a manual-reset event leaves its signal in place; while a stop token is there, the
// event's other waits (which poll and cannot tell tokens from signals without taking them) see
// a manual-reset event as signalled.
//
// A wait that finds the event signalled when the stop comes takes the signal and reports both:
// the signal comes first. A stopped waiter takes its token back when it goes, whether or not a
// wait took it, so no token outlives its waiter.
//
// Wait runs on one thread at a time; Stop and Stopped may be called from any thread. The waiter
// holds the event itself: closing the handle it was made from changes nothing for it. While it
// blocks, the thread holds back no reclamation of closed handles (see waits.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "winapi/types.h"

namespace winapi {

class Event;

class EventWaiter {
 public:
  // A waiter on the event that handle names; not valid when it names no event.
  explicit EventWaiter(HANDLE event);
  // Takes back the waiter's stop token if no wait took it. Must not run while a Wait or a Stop
  // runs.
  ~EventWaiter();
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;

  bool IsValid() const { return event_ != nullptr; }

  struct Outcome {
    bool signalled;  // the wait took the event's signal (an auto-reset event is now cleared)
    bool stopped;    // Stop has been called
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };
  // Blocks until the event is signalled or Stop is called. Once a wait has reported stopped,
  // every later one returns at once, reporting stopped and taking nothing. An invalid waiter
  // reports stopped at once.
  Outcome Wait();

  // Ends the waiter's current wait, or its next; later calls do nothing.
  void Stop();
  bool Stopped() const { return state_.load(std::memory_order_acquire) >= kStopped; }

 private:
  // Running: no wait blocks. Blocking: a wait blocks, or is about to. Stopped: stopped while
  // running. TokenSent: stopped while blocking, with a token added to wake the wait.
  static constexpr std::uint8_t kRunning = 0, kBlocking = 1, kStopped = 2, kTokenSent = 3;

  // Takes one stop token from the counter, waiting for it if need be; the waiting thread's.
  void TakeToken();

  std::shared_ptr<Event> event_;
  std::atomic<std::uint8_t> state_{kRunning};
  bool tokenTaken_ = false;  // a wait took the token; the waiting thread's
  bool finished_ = false;    // a wait reported the stop; the waiting thread's
};

}  // namespace winapi
