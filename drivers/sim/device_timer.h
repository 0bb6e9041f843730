// SPDX-License-Identifier: MIT
// One timer slot of a device: the next moment of device time at which something must happen on
// its own (a character finishing, a periodic interrupt).
//
// A device arms the slot for that moment; arming it again or disarming it makes any callback
// already scheduled stale. The clock may still run a stale callback (DeviceClock::Cancel cannot
// stop one that has started), so every callback gets the ticket it was armed with and first asks
// Claim() whether it is still wanted.
//
// The slot is not locked itself: use it only under the owning device's lock. Arming and
// disarming take the clock's queue lock, so the lock order is device lock, then clock lock; the
// clock runs callbacks with no lock held, and a callback takes the device lock itself. A callback
// must not touch a device that may be gone: capture a weak pointer to it. The clock must outlive
// the slot (the slot cancels its timer on destruction).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "drivers/sim/device_clock.h"

namespace sim {

class DeviceTimer {
 public:
  using Ticket = std::uint64_t;

  explicit DeviceTimer(DeviceClock& clock) : clock_(clock) {}
  DeviceTimer(const DeviceTimer&) = delete;
  DeviceTimer& operator=(const DeviceTimer&) = delete;
  ~DeviceTimer() { Disarm(); }

  // Arms the slot for device time at, replacing what was armed. fn(ticket) then runs on the
  // clock's thread (a ManualClock's: the thread advancing it) with no lock held.
  void Arm(DeviceTime at, std::function<void(Ticket)> fn) {
    Disarm();
    const Ticket ticket = ++ticket_;
    armed_ = true;
    at_ = at;
    id_ = clock_.Schedule(at, [fn = std::move(fn), ticket] { fn(ticket); });
  }

  void Disarm() {
    if (!armed_) return;
    clock_.Cancel(id_);
    armed_ = false;
    ++ticket_;
  }

  bool Armed() const { return armed_; }
  DeviceTime At() const { return at_; }  // meaningful while armed

  // Called first by a callback, under the device lock: true when ticket is the one armed now,
  // and the slot is then disarmed; false for a stale callback, which must do nothing.
  bool Claim(Ticket ticket) {
    if (!armed_ || ticket != ticket_) return false;
    armed_ = false;
    return true;
  }

 private:
  DeviceClock& clock_;
  DeviceClock::TimerId id_ = 0;
  Ticket ticket_ = 0;
  DeviceTime at_{0};
  bool armed_ = false;
};

}  // namespace sim
