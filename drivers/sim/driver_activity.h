// SPDX-License-Identifier: MIT
// What the simulated PC's port driver does, for a recorder to show next to the wires: each
// request the driver answers, and the life of each hooked event (signalled by an interrupt,
// consumed by a wait).
//
// The driver (sim_driver.h) reports here; observers (a VCD recorder) subscribe. While nothing is
// subscribed a report costs the driver one relaxed load, and a wait on a hooked event costs the
// platform one relaxed load more (see DriverEvent::ObserveWaits).
//
// The event level. "Signalled" is whether any hooked event is signalled now, as its eventfd
// tells: it rises when the driver signals one and falls when a wait takes the signal. Two
// interrupts before one wait are two signals that leave the level high once and end in one
// consumption, as the auto-reset event merges them. A signal sets the level; at a hook, a
// subscription and after each wait it is read from the events themselves, so an event created
// signalled is high from its hook on, and a signal sent just after a wait took the one before
// keeps the level high.
//
// Threads and locks: every function may be called from any thread. One mutex guards the hub;
// observers are told under it, with the device time of the clock given, and must not call back.
// Under it the hub signals events and sets their wait observers. Lock order: a driver instance's
// lock, this, an observer's lock (the recorder's).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/sim/device_clock.h"
#include "winapi/events.h"

namespace sim {

class DriverActivity final : public std::enable_shared_from_this<DriverActivity> {
 public:
  // One request as the driver answered it: its code, field 1 of the request block (the port of
  // a port request, the line of a hook request), and its value: field 1 of the reply for a
  // request that replies (the value read, a hook's or mask's answer), field 2 of the request
  // block otherwise (the value to write; 0 for a request without a block).
  struct Request {
    std::uint32_t code;
    std::uint32_t field1;
    std::uint32_t value;
  };

  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void Requested(DeviceTime at, const Request& request) = 0;
    virtual void EventLevel(DeviceTime at, bool signalled) = 0;  // the level changed
    // A wait took a signal; signalled is the level after it (still high when another signal
    // came meanwhile), told in the same call so that both show at one time.
    virtual void EventConsumed(DeviceTime at, bool signalled) = 0;
  };

  // Make one with std::make_shared: hooked events' wait observers hold it weakly.
  explicit DriverActivity(std::shared_ptr<DeviceClock> clock);
  ~DriverActivity();
  DriverActivity(const DriverActivity&) = delete;
  DriverActivity& operator=(const DriverActivity&) = delete;

  // Adds an observer (held weakly) and tells it the event level now.
  void Subscribe(const std::shared_ptr<Observer>& observer);
  // Removes observer; once the last one is gone the hub stops following waits.
  void Unsubscribe(const Observer* observer);
  bool Observed() const { return observed_.load(std::memory_order_relaxed); }
  // The event level as last told (false until something subscribes).
  bool EventSignalled() const { return level_.load(std::memory_order_acquire); }

  // --- Driver side. ---
  // A request answered; nothing happens while unobserved.
  void Requested(const Request& request);
  // event is hooked from now on, until Released. A released event's waits are still told while
  // something subscribed and the event lives, for the wait that takes a signal left at the
  // release.
  void Hooked(const std::shared_ptr<winapi::DriverEvent>& event);
  void Released(const winapi::DriverEvent* event);
  // Signals a hooked event, as an interrupt does.
  void Signal(winapi::DriverEvent& event);

 private:
  class WaitProbe;
  // A hooked event, or a released one still followed while it lives: the wait thread that
  // waited on it may take a last signal after the release.
  struct Hook {
    std::weak_ptr<winapi::DriverEvent> event;
    std::shared_ptr<winapi::DriverEvent> hooked;  // null once released
    std::shared_ptr<WaitProbe> probe;
  };

  // With mutex_ held.
  void Follow(Hook& hook, bool follow);
  void UpdateLevel(DeviceTime at);  // as the events tell
  bool EventsSignalled();
  void SetLevel(DeviceTime at, bool level);
  void Consumed();

  const std::shared_ptr<DeviceClock> clock_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Observer>> observers_;
  std::vector<Hook> hooks_;
  std::atomic<bool> level_{false};  // written under mutex_
  std::atomic<bool> observed_{false};
};

}  // namespace sim
