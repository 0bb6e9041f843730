// SPDX-License-Identifier: MIT
#include "drivers/sim/signal.h"

namespace sim {

void Signal::Subscribe(std::weak_ptr<SignalObserver> observer) {
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<Observers>();
  if (observers_) {
    for (const auto& o : *observers_) {
      if (!o.expired()) next->push_back(o);
    }
  }
  next->push_back(std::move(observer));
  observers_ = std::move(next);
}

void Signal::Unsubscribe(const SignalObserver* observer) {
  std::lock_guard lock(mutex_);
  if (!observers_) return;
  auto next = std::make_shared<Observers>();
  for (const auto& o : *observers_) {
    auto held = o.lock();
    if (held && held.get() != observer) next->push_back(o);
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
  for (const auto& o : *observers) {
    if (auto held = o.lock()) fn(*held);
  }
}

void Signal::NotifyBefore(DeviceTime at) const {
  ForEachObserver([this, at](SignalObserver& o) { o.BeforeChange(*this, at); });
}

void Signal::NotifyChanged(DeviceTime at) const {
  ForEachObserver([this, at](SignalObserver& o) { o.Changed(*this, at); });
}

void Signal::NotifySettled() const {
  ForEachObserver([this](SignalObserver& o) { o.Settled(*this); });
}

bool Wire::Set(DeviceTime at, bool level) {
  if (Level() == level) return false;
  NotifyBefore(at);
  level_.store(level, std::memory_order_release);
  NotifyChanged(at);
  return true;
}

}  // namespace sim
