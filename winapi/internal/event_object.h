// SPDX-License-Identifier: MIT
// The kernel object behind an event handle; internal to the platform layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "winapi/events.h"
#include "winapi/internal/handle_table.h"
#include "winapi/internal/waitable.h"

namespace winapi {

// An event on an eventfd. The counter's low 48 bits count signals: the event is signalled while
// they are not 0. Above them the counter holds the stop tokens of event waiters (see
// winapi/event_waiter.h): a stopped waiter takes one, every other taker of the counter puts
// the tokens it read back.
//
// The descriptor blocks where the kernel reads an eventfd without waiting on request
// (RWF_NOWAIT), so that a waiter can block in one read; every other read asks not to wait.
class Event final : public Waitable,
                    public DriverEvent,
                    public std::enable_shared_from_this<Event> {
 public:
  static std::shared_ptr<Event> Make(bool manualReset, bool initialState);
  static bool Holds(ObjectKind kind) { return kind == ObjectKind::Event; }
  ~Event() override;

  void Signal() override;
  int Fd() const override { return fd_; }
  int WaitFd() const override { return fd_; }
  bool TryAcquire() override;
  void Reset();
  void ObserveWaits(std::weak_ptr<WaitObserver> observer) override;

  static constexpr std::uint64_t kStopToken = std::uint64_t{1} << 48;
  static constexpr std::uint64_t kSignalMask = kStopToken - 1;

  // Takes the whole counter and returns it: at once (0 when it was 0), or, with block, once it
  // is not 0 (0 when a signal handler interrupted the wait).
  std::uint64_t Take(bool block);
  // Adds value to the counter: a stop token, or what a taker puts back.
  void Add(std::uint64_t value);
  // Completes a wait that took the event's signal, after the take, and tells the wait
  // observer, if any.
  void Took();
  bool ManualReset() const { return manualReset_; }

  // The driver-side handle of this event, made on first use.
  DWORD VxDHandle();

  // Gives a new event its name; called once, under the name registry's lock.
  void SetName(std::string name) { name_ = std::move(name); }
  // The event's name drops out of the process's names with its last handle.
  void OnHandleClosed() override;

 private:
  Event(int fd, bool manualReset);

  const int fd_;
  const bool manualReset_;
  std::atomic<std::uint64_t> signals_{0};
  std::atomic<bool> observed_{false};      // a wait observer is set
  std::mutex observerMutex_;
  std::weak_ptr<WaitObserver> observer_;  // guarded by observerMutex_
  DWORD vxd_ = 0;     // guarded by the driver-side handle table's mutex
  std::string name_;  // empty for an unnamed event; guarded by the name registry's mutex
};

}  // namespace winapi
