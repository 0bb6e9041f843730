// SPDX-License-Identifier: MIT
// Wires between the simulated PC's devices.
//
// On a PC board, devices meet through pins and traces: the timer's OUT0 pin is wired to the
// interrupt controller's IR0 input, a UART's INTR pin reaches IRQ 4 through its OUT2 gate, the
// system control port's bit 0 drives the timer's GATE2 pin. The devices know only their pins;
// the board says what is connected to what. The simulated PC is built the same way: a device
// exposes each output as a Signal, and whatever follows that output (another device's input, a
// recorder, a test) subscribes to it. A new device, a recorder or a probe then attaches to a line
// without touching the devices at either end.
//
// What a signal is. A signal is one digital line's level as a function of device time. It
// answers two questions: its level at a time t, and the next time after t at which its level
// changes (none when it stays as it is until its source changes it). There are two kinds:
//
//   - A Wire is set: its source (a UART's interrupt logic, a port bit) sets its level at the
//     moment of an access or a device timer. It changes only when set, so it never has an edge
//     ahead of it; its level is the one last set, whatever t is asked about.
//   - A computed signal follows from its device's state and time, as the timer's OUT does: its
//     device derives the level at t and the next edge from how it was programmed, and nothing
//     runs at the edges themselves. Something that must act at each edge (an interrupt input)
//     follows it through an EdgeFollower, which turns it into a Wire set on the device clock.
//
// What a subscriber is told. A signal tells its observers whenever the way it follows from time
// may have changed (a Wire set to a new level, a timer channel reprogrammed or its gate moved),
// in three steps:
//
//   BeforeChange(signal, at)  the signal still answers as before; a device that integrates the
//                             signal over time (the speaker) catches up to `at` here.
//   Changed(signal, at)       the signal answers the new way from `at` on.
//   Unlocked(signal)          the source has let go of its own locks: the place for what may run
//                             other code, such as the interrupt controller taking an interrupt
//                             and running its handler.
//
// Edges of a computed signal between changes are not announced: they follow from the signal,
// and an observer asks NextEdgeAfter for them. A source may announce a change that turns out not
// to move the level; observers take the notices as "look again".
//
// Threads and locks. Notices come on the thread making the change. A source may set a Wire
// while holding its own lock, so that its edges stay in order; BeforeChange and Changed then run
// under that lock, and an observer must not call back into the source nor run interrupt handlers
// there (it may take locks the source never holds while calling out: the interrupt controller's,
// a recorder's). Unlocked always comes with no lock of the source held. A computed signal's
// notices all come with no lock of its device held. Subscribing and unsubscribing may happen on
// any thread at any time; a notice under way may still reach an observer that has just left.
// Notifying neither allocates nor takes any lock but a short one of the signal's own.
//
// Ownership. A signal lives inside the device that drives it, and a device hands out its signals
// as shared pointers that keep the device alive. Observers are held weakly: an observer that has
// gone away is no longer told, and whoever made an observer keeps it alive as long as it should
// be told (the simulated PC keeps its board wiring; the interrupt controller keeps its inputs).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/sim/device_clock.h"

namespace sim {

class Signal;

// What follows a signal. Every method has a default that does nothing but Changed.
class SignalObserver {
 public:
  SignalObserver() = default;
  SignalObserver(const SignalObserver&) = delete;
  SignalObserver& operator=(const SignalObserver&) = delete;
  virtual ~SignalObserver() = default;

  virtual void BeforeChange(const Signal& signal, DeviceTime at) { (void)signal, (void)at; }
  virtual void Changed(const Signal& signal, DeviceTime at) = 0;
  virtual void Unlocked(const Signal& signal) { (void)signal; }
};

class Signal {
 public:
  // Which of the two kinds a signal is (see above).
  enum class Kind : std::uint8_t {
    Driven,    // a Wire: its source sets it, and it has no edge ahead of it
    Computed,  // derived from its device's state and time: its edges come from NextEdgeAfter
  };

  Signal(std::string name, Kind kind) : name_(std::move(name)), kind_(kind) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  virtual ~Signal() = default;

  // The pin's name as a user reads it on a board ("OUT0", "INTR", "GATE2").
  const std::string& Name() const { return name_; }

  // Whether the level follows from the device's state and time (edges that nobody announces,
  // to be asked for with NextEdgeAfter) rather than being set by its source.
  bool Computed() const { return kind_ == Kind::Computed; }

  // The level at device time t. A Wire answers its level as last set for any t; a computed
  // signal answers for its device's programming as it is now (ask before a change for times
  // before it).
  virtual bool LevelAt(DeviceTime t) const = 0;

  // The first time after t at which the level changes, with the source as it is now; none when
  // it stays until the source changes it. Always none for a Wire.
  virtual std::optional<DeviceTime> NextEdgeAfter(DeviceTime t) const = 0;

  // Adds an observer (held weakly). Subscribing one observer twice tells it twice. Observers are
  // told in the order they subscribed, ahead of those subscribed with SubscribeDerived.
  void Subscribe(std::weak_ptr<SignalObserver> observer);
  // Adds the observer through which a signal computed from this one follows it (a gate on the
  // board passing its input's notices on as its own). It is told after every plain observer, as
  // an output follows its input: whoever follows both hears the input's change first.
  void SubscribeDerived(std::weak_ptr<SignalObserver> observer);
  // Removes every subscription of observer; observers that have gone away are removed too.
  void Unsubscribe(const SignalObserver* observer);

 protected:
  void NotifyBefore(DeviceTime at) const;
  void NotifyChanged(DeviceTime at) const;
  void NotifyUnlocked() const;

 private:
  struct Subscription {
    std::weak_ptr<SignalObserver> observer;
    bool derived;  // subscribed with SubscribeDerived: these come last
  };
  using Observers = std::vector<Subscription>;
  void Add(std::weak_ptr<SignalObserver> observer, bool derived);
  template <typename Fn>
  void ForEachObserver(Fn fn) const;

  const std::string name_;
  const Kind kind_;
  mutable std::mutex mutex_;                    // guards observers_ (the pointer, not the list)
  std::shared_ptr<const Observers> observers_;  // replaced whole, never changed in place
};

// A line whose source sets its level. One setter at a time: the source serialises its Set calls
// (under its own lock, as a rule), and anyone may read the level at any time.
class Wire final : public Signal {
 public:
  explicit Wire(std::string name, bool level = false)
      : Signal(std::move(name), Kind::Driven), level_(level) {}

  bool Level() const { return level_.load(std::memory_order_acquire); }
  bool LevelAt(DeviceTime) const override { return Level(); }
  std::optional<DeviceTime> NextEdgeAfter(DeviceTime) const override { return std::nullopt; }

  // Sets the level at device time at, telling observers before and after when it changes.
  // Returns whether it changed. Unlocked is not sent: call NotifyUnlocked once the source's lock
  // is gone.
  bool Set(DeviceTime at, bool level);

  // Tells observers that the source has let go of its locks (see Signal). Harmless when nothing
  // changed: the interrupt controller then finds nothing to take.
  using Signal::NotifyUnlocked;

 private:
  std::atomic<bool> level_;
};

// An observer made of functions, for wiring a board: any of them may be empty.
class SignalHandlers final : public SignalObserver {
 public:
  using Before = std::function<void(const Signal&, DeviceTime)>;
  using Change = std::function<void(const Signal&, DeviceTime)>;
  using Unlock = std::function<void(const Signal&)>;

  explicit SignalHandlers(Change changed, Unlock unlocked = {}, Before before = {})
      : before_(std::move(before)), changed_(std::move(changed)), unlocked_(std::move(unlocked)) {}

  void BeforeChange(const Signal& signal, DeviceTime at) override {
    if (before_) before_(signal, at);
  }
  void Changed(const Signal& signal, DeviceTime at) override {
    if (changed_) changed_(signal, at);
  }
  void Unlocked(const Signal& signal) override {
    if (unlocked_) unlocked_(signal);
  }

 private:
  Before before_;
  Change changed_;
  Unlock unlocked_;
};

}  // namespace sim
