// SPDX-License-Identifier: MIT
#include "drivers/sim/driver_activity.h"

#include <poll.h>

#include <algorithm>

namespace sim {
namespace {

// Whether an event's eventfd holds a signal, without taking it.
bool IsSignalled(const winapi::DriverEvent& event) {
  pollfd fd{event.Fd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

}  // namespace

// Passes a hooked event's consumptions to the hub; holds it weakly, so that a hub that has gone
// away while a wait was under way is simply not told.
class DriverActivity::WaitProbe final : public winapi::DriverEvent::WaitObserver {
 public:
  explicit WaitProbe(std::weak_ptr<DriverActivity> hub) : hub_(std::move(hub)) {}
  void Consumed() override {
    if (auto hub = hub_.lock()) hub->Consumed();
  }

 private:
  const std::weak_ptr<DriverActivity> hub_;
};

DriverActivity::DriverActivity(std::shared_ptr<DeviceClock> clock) : clock_(std::move(clock)) {}

DriverActivity::~DriverActivity() {
  std::lock_guard lock(mutex_);
  for (Hook& hook : hooks_) {
    if (hook.probe) Follow(hook, false);
  }
}

void DriverActivity::Follow(Hook& hook, bool follow) {
  const std::shared_ptr<winapi::DriverEvent> event = hook.event.lock();
  if (follow) {
    if (!hook.probe) hook.probe = std::make_shared<WaitProbe>(weak_from_this());
    if (event) event->ObserveWaits(hook.probe);
  } else {
    if (event) event->ObserveWaits({});
    // A consumption under way may still hold the probe; it ends at the hub's lock.
    hook.probe.reset();
  }
}

bool DriverActivity::EventsSignalled() {
  // Released events that have gone are forgotten here.
  std::erase_if(hooks_, [](const Hook& hook) { return !hook.hooked && hook.event.expired(); });
  return std::any_of(hooks_.begin(), hooks_.end(), [](const Hook& hook) {
    const auto event = hook.event.lock();
    return event && IsSignalled(*event);
  });
}

void DriverActivity::UpdateLevel(DeviceTime at) {
  SetLevel(at, EventsSignalled());
}

void DriverActivity::SetLevel(DeviceTime at, bool level) {
  if (level == level_.load(std::memory_order_relaxed)) return;
  level_.store(level, std::memory_order_release);
  for (const auto& weak : observers_) {
    if (auto observer = weak.lock()) observer->EventLevel(at, level);
  }
}

void DriverActivity::Subscribe(const std::shared_ptr<Observer>& observer) {
  if (!observer) return;
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [](const std::weak_ptr<Observer>& o) { return o.expired(); });
  observers_.push_back(observer);
  if (!observed_.load(std::memory_order_relaxed)) {
    observed_.store(true, std::memory_order_relaxed);
    for (Hook& hook : hooks_) Follow(hook, true);
  }
  const DeviceTime now = clock_->Now();
  UpdateLevel(now);
  observer->EventLevel(now, level_.load(std::memory_order_relaxed));
}

void DriverActivity::Unsubscribe(const Observer* observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [observer](const std::weak_ptr<Observer>& o) {
    auto held = o.lock();
    return !held || held.get() == observer;
  });
  if (observers_.empty() && observed_.load(std::memory_order_relaxed)) {
    observed_.store(false, std::memory_order_relaxed);
    for (Hook& hook : hooks_) Follow(hook, false);
    std::erase_if(hooks_, [](const Hook& hook) { return !hook.hooked; });
  }
}

void DriverActivity::Requested(const Request& request) {
  if (!Observed()) return;
  std::lock_guard lock(mutex_);
  const DeviceTime now = clock_->Now();
  for (const auto& weak : observers_) {
    if (auto observer = weak.lock()) observer->Requested(now, request);
  }
}

void DriverActivity::Hooked(const std::shared_ptr<winapi::DriverEvent>& event) {
  if (!event) return;
  std::lock_guard lock(mutex_);
  // A released entry of the same event gives way: the new hook's probe replaces its observer.
  std::erase_if(hooks_,
                [&](const Hook& hook) { return !hook.hooked && hook.event.lock() == event; });
  hooks_.push_back({event, event, nullptr});
  if (observed_.load(std::memory_order_relaxed)) {
    Follow(hooks_.back(), true);
    UpdateLevel(clock_->Now());
  }
}

void DriverActivity::Released(const winapi::DriverEvent* event) {
  std::lock_guard lock(mutex_);
  auto hook = std::find_if(hooks_.begin(), hooks_.end(),
                           [event](const Hook& h) { return h.hooked && h.hooked.get() == event; });
  if (hook == hooks_.end()) return;
  hook->hooked.reset();
  if (!observed_.load(std::memory_order_relaxed)) {
    hooks_.erase(hook);
    return;
  }
  UpdateLevel(clock_->Now());
}

void DriverActivity::Signal(winapi::DriverEvent& event) {
  if (!Observed()) {
    event.Signal();
    return;
  }
  // Under the lock: a wait that takes this signal reports after the level has risen. The level
  // is not read back from the event: a wait may already have taken the signal, and tells so
  // once the lock is free.
  std::lock_guard lock(mutex_);
  event.Signal();
  SetLevel(clock_->Now(), true);
}

void DriverActivity::Consumed() {
  std::lock_guard lock(mutex_);
  if (!observed_.load(std::memory_order_relaxed)) return;
  const DeviceTime now = clock_->Now();
  const bool level = EventsSignalled();
  level_.store(level, std::memory_order_release);
  for (const auto& weak : observers_) {
    if (auto observer = weak.lock()) observer->EventConsumed(now, level);
  }
}

}  // namespace sim
