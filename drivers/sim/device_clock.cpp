// SPDX-License-Identifier: MIT
#include "drivers/sim/device_clock.h"

#include <sys/prctl.h>

namespace sim {

namespace {
// Set on a real-time clock's own thread when the clock was destroyed by one of its callbacks
// (the callback held the last reference): the thread then leaves its loop at once, since the
// clock's members are gone.
thread_local bool clockDestroyedByItsCallback = false;
}  // namespace

DeviceClock::TimerId DeviceClock::Schedule(DeviceTime at, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  TimerId id = nextId_++;
  timers_.emplace(std::make_pair(at, id), std::move(fn));
  byId_.emplace(id, at);
  OnScheduled();
  return id;
}

bool DeviceClock::Cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  timers_.erase(std::make_pair(it->second, id));
  byId_.erase(it);
  return true;
}

std::size_t DeviceClock::PendingTimers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

bool DeviceClock::TakeDue(DeviceTime limit, DeviceTime& at, std::function<void()>& fn) {
  if (timers_.empty() || timers_.begin()->first.first > limit) return false;
  auto node = timers_.extract(timers_.begin());
  at = node.key().first;
  byId_.erase(node.key().second);
  fn = std::move(node.mapped());
  return true;
}

bool DeviceClock::Earliest(DeviceTime& at) const {
  if (timers_.empty()) return false;
  at = timers_.begin()->first.first;
  return true;
}

ManualClock::ManualClock(DeviceTime start) : now_(start.count()) {}

void ManualClock::Advance(DeviceTime dt) {
  if (dt.count() <= 0) return;
  std::lock_guard advancing(advancing_);
  AdvanceToLocked(Now() + dt);
}

void ManualClock::AdvanceTo(DeviceTime t) {
  std::lock_guard advancing(advancing_);
  AdvanceToLocked(t);
}

void ManualClock::AdvanceToLocked(DeviceTime t) {
  for (;;) {
    DeviceTime at;
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (!TakeDue(t, at, fn)) break;
    }
    if (at > Now()) now_.store(at.count(), std::memory_order_release);
    fn();
  }
  if (t > Now()) now_.store(t.count(), std::memory_order_release);
}

RealTimeClock::RealTimeClock() : origin_(std::chrono::steady_clock::now()) {
  thread_ = std::thread([this] { Run(); });
}

RealTimeClock::~RealTimeClock() {
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The last owner let go inside one of this clock's callbacks: the thread cannot wait for
    // itself. It is told to end without touching the clock again, and left to do so.
    clockDestroyedByItsCallback = true;
    thread_.detach();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

DeviceTime RealTimeClock::Now() const {
  return std::chrono::duration_cast<DeviceTime>(std::chrono::steady_clock::now() - origin_);
}

void RealTimeClock::Run() {
  // Timers fall due as often as every 122 us (the CMOS clock at 8192 Hz); the kernel's default
  // 50 us of timer slack would make them late by a good part of that.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    DeviceTime at;
    std::function<void()> fn;
    if (TakeDue(Now(), at, fn)) {
      lock.unlock();
      fn();
      fn = nullptr;  // destroy the callback's captures outside the lock too
      if (clockDestroyedByItsCallback) return;  // the clock is gone: touch nothing of it
      lock.lock();
      continue;
    }
    if (Earliest(at)) {
      wake_.wait_until(lock, origin_ + at);
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace sim
