// SPDX-License-Identifier: MIT
#include "drivers/sim/signal.h"

#include <algorithm>

namespace sim {

// Keeps the observer list and sends the notices. Add and Unsubscribe build a new list and swap it
// in under mutex_, so ForEachObserver can walk the old one without the lock, and observers may
// subscribe or leave during a notice. Wire::Set places its store between the first two notices.
void Signal::Subscribe(std::weak_ptr<SignalObserver> observer) {
  Add(std::move(observer), false);
}

void Signal::SubscribeDerived(std::weak_ptr<SignalObserver> observer) {
  Add(std::move(observer), true);
}

void Signal::Add(std::weak_ptr<SignalObserver> observer, bool derived) {
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<Observers>();
  if (observers_) {
    for (const auto& s : *observers_) {
      if (!s.observer.expired()) next->push_back(s);
    }
  }
  // A plain observer goes after the plain ones, ahead of the derived.
  auto at = derived ? next->end()
                    : std::find_if(next->begin(), next->end(),
                                   [](const Subscription& s) { return s.derived; });
  // Derived observers stay behind plain ones: a plain C joining A and a derived B gives A, C, B.
  next->insert(at, {std::move(observer), derived});
  observers_ = std::move(next);
}

void Signal::Unsubscribe(const SignalObserver* observer) {
  std::lock_guard lock(mutex_);
  if (!observers_) return;
  auto next = std::make_shared<Observers>();
  for (const auto& s : *observers_) {
    auto held = s.observer.lock();
    if (held && held.get() != observer) next->push_back(s);
  }
  observers_ = std::move(next);
}

template <typename Fn>
void Signal::ForEachObserver(Fn fn) const {
  std::shared_ptr<const Observers> observers;
  {
    std::lock_guard lock(mutex_);
    observers = observers_;
  }
  if (!observers) return;
  for (const auto& s : *observers) {
    // Locking the weak pointer keeps the observer alive for its call; one that has gone is
    // skipped.
    if (auto held = s.observer.lock()) fn(*held);
  }
}

void Signal::NotifyBefore(DeviceTime at) const {
  ForEachObserver([this, at](SignalObserver& o) { o.BeforeChange(*this, at); });
}

void Signal::NotifyChanged(DeviceTime at) const {
  ForEachObserver([this, at](SignalObserver& o) { o.Changed(*this, at); });
}

void Signal::NotifyUnlocked() const {
  ForEachObserver([this](SignalObserver& o) { o.Unlocked(*this); });
}

bool Wire::Set(DeviceTime at, bool level) {
  // A repeated level returns before either notice, and the false result tells the source that
  // nothing moved.
  if (Level() == level) return false;
  NotifyBefore(at);
  level_.store(level, std::memory_order_release);
  NotifyChanged(at);
  return true;
}

}  // namespace sim
