// SPDX-License-Identifier: MIT
// Device time for the simulated PC, and the timers devices schedule on it.
//
// Devices never tick. They read the clock when they are accessed and derive their state from
// the time that has passed (a timer's count, a UART's transmitter), and they schedule a timer
// for the moment something must happen on its own (a character finishing, a periodic
// interrupt).
//
// Two clocks exist. RealTimeClock follows the host's steady clock and runs timers on a thread of
// its own as they fall due: programs use it. ManualClock stands still until a test advances it,
// and runs the timers that fall due inside Advance, on the test's thread, in order of their
// times, with Now() reading each timer's own time while it runs: no test sleeps to wait for a
// device.
//
// Timer callbacks run without any lock of the clock held, so they may schedule or cancel
// timers and take device locks. A device must not hold its own lock while it waits for a
// callback. Cancel returns false when the timer has run or is running; a callback can thus still
// run just after its device decided to cancel it, and devices check that a callback is still
// wanted (a generation number, for instance).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace sim {

using DeviceTime = std::chrono::nanoseconds;  // since the machine was powered on

class DeviceClock {
 public:
  using TimerId = std::uint64_t;

  DeviceClock() = default;
  DeviceClock(const DeviceClock&) = delete;
  DeviceClock& operator=(const DeviceClock&) = delete;
  virtual ~DeviceClock() = default;

  virtual DeviceTime Now() const = 0;

  // Runs fn once, when device time reaches at (as soon as the clock runs timers again if at has
  // already passed). Any thread may call it. Returns an id for Cancel; ids are never 0.
  TimerId Schedule(DeviceTime at, std::function<void()> fn);

  // Removes a timer that has not started to run. Returns whether it was removed.
  bool Cancel(TimerId id);

  // Number of timers waiting to run.
  std::size_t PendingTimers() const;

 protected:
  // Removes and returns the earliest timer due at or before limit, if there is one.
  bool TakeDue(DeviceTime limit, DeviceTime& at, std::function<void()>& fn);
  // The time of the earliest timer, if any.
  bool Earliest(DeviceTime& at) const;
  // Called with the queue lock held after a timer was added, so a clock thread can wake.
  virtual void OnScheduled() {}

  mutable std::mutex mutex_;

 private:
  // Ordered by time, then by id so that timers due at one time run in the order scheduled.
  std::map<std::pair<DeviceTime, TimerId>, std::function<void()>> timers_;
  std::map<TimerId, DeviceTime> byId_;
  TimerId nextId_ = 1;
};

// A clock that tests move by hand.
class ManualClock final : public DeviceClock {
 public:
  explicit ManualClock(DeviceTime start = DeviceTime{0});

  DeviceTime Now() const override { return DeviceTime{now_.load(std::memory_order_acquire)}; }

  // Moves time forward by dt (negative values are ignored), running every timer that falls due
  // on the way, on this thread. Timers the callbacks schedule inside the span run too.
  void Advance(DeviceTime dt);
  void AdvanceTo(DeviceTime t);

 private:
  void AdvanceToLocked(DeviceTime t);  // with advancing_ held

  std::atomic<std::int64_t> now_;
  std::mutex advancing_;  // one Advance at a time, so time never runs backwards
};

// A clock that follows the host's steady clock from the moment it is made.
class RealTimeClock final : public DeviceClock {
 public:
  RealTimeClock();
  // Stops the timer thread and waits for a running callback; destroyed by one of its own
  // callbacks (holding the last reference), it lets its thread end by itself instead.
  ~RealTimeClock() override;

  DeviceTime Now() const override;

 private:
  void OnScheduled() override { wake_.notify_one(); }
  void Run();

  std::chrono::steady_clock::time_point origin_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace sim
