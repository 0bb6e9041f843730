// SPDX-License-Identifier: MIT
// Event waiters: one thread's waits on an event, which another thread can end.
//
// A thread that serves an event for a long time (a hook's wait thread) waits on the event and on
// a stop descriptor of its own, an eventfd that Stop signals: each wait blocks in one poll of
// the two, then takes the event's signal. A wait that finds the stop takes a signal that is
// there too and reports both, the signal first; after that, every wait reports the stop at once
// and takes nothing. Nothing but the event's own signals is ever in the event's counter.
//
// Wait runs on one thread at a time; Stop and Stopped may be called from any thread. The waiter
// holds the event itself: closing the handle it was made from changes nothing for it. While it
// blocks, the thread holds back no reclamation of closed handles (see waits.h).
#pragma once

#include <atomic>
#include <memory>

#include "winapi/types.h"

namespace winapi {

class Event;

class EventWaiter {
 public:
  // A waiter on the event that handle names; not valid when it names no event or the system
  // gives no descriptor for the stop.
  explicit EventWaiter(HANDLE event);
  // Must not run while a Wait or a Stop runs.
  ~EventWaiter();
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;

  bool IsValid() const { return event_ != nullptr && stopFd_ >= 0; }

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
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<Event> event_;
  int stopFd_ = -1;  // an eventfd, owned; readable once stopped
  std::atomic<bool> stopped_{false};
  bool finished_ = false;  // a wait reported the stop; the waiting thread's
};

}  // namespace winapi
