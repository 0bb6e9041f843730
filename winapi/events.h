// SPDX-License-Identifier: MIT
// Events: the platform's signalling objects, backed by Linux eventfds.
//
// An event is signalled or not. A manual-reset event stays signalled until ResetEvent; every
// wait on it completes while it is. An auto-reset event is cleared by the wait it satisfies:
// signalling it wakes one waiter, a signal sent before anyone waits is kept for the next wait,
// and several signals before one wait collapse into one.
//
// Named events are open-or-create within the process: CreateEventA with a name already in use
// hands back a new handle to the same event and leaves its state (and its reset kind) alone.
// The name is forgotten when the last handle to the event is closed.
//
// Drivers do not use event handles. OpenVxDHandle gives a driver-side handle for
// an event; a driver resolves it once with ResolveVxDHandle and keeps the DriverEvent, which
// stays valid (signalling it does nothing harmful) even after every handle to the event has
// been closed. A kernel driver instead takes the eventfd behind the event (DriverEvent::Fd).
//
// Waiting on events (and threads) is in waits.h. All functions may be called from any thread.
#pragma once

#include <memory>

#include "winapi/types.h"
#include "winapi/waits.h"  // every user of an event waits on it

namespace winapi {

// Creates (or, by name, opens) an event. name may be null for an unnamed event. Returns 0 on
// failure (no eventfd could be made, the handle table is full, or the name names an object that
// is not an event).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);

BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// The driver's view of an event.
class DriverEvent {
 public:
  virtual ~DriverEvent() = default;
  // Signals the event, as SetEvent does. Safe from any thread, also from a device's timer
  // callback; never blocks.
  virtual void Signal() = 0;
  // The eventfd behind the event, for a kernel driver to signal (to add to its counter, never
  // to read it: reading it takes the signal from the waits); owned by the event, valid while
  // this DriverEvent is held.
  virtual int Fd() const = 0;

  // What a driver that records its events' life is told: Consumed() runs on the waiting thread
  // each time a wait returns with the event (for an auto-reset event, the wait that took its
  // signal), just after the wait took it. It must not wait on the event.
  class WaitObserver {
   public:
    virtual ~WaitObserver() = default;
    virtual void Consumed() = 0;
  };
  // Sets the event's one wait observer, held weakly; an empty one removes it. While none is set
  // a wait costs one relaxed load more.
  virtual void ObserveWaits(std::weak_ptr<WaitObserver> observer) = 0;
};

// Turns an event handle into the driver-side handle of the same event, which a port driver is
// given to signal it . Returns 0 for a handle that is not an event. The value
// stays reserved to that event for the life of the process.
using OpenVxDHandleFn = DWORD (*)(HANDLE event);
DWORD OpenVxDHandle(HANDLE event);

// The event behind a driver-side handle from OpenVxDHandle, or null for a value that is not one.
std::shared_ptr<DriverEvent> ResolveVxDHandle(DWORD vxdHandle);

}  // namespace winapi
