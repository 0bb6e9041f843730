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

// An event on a non-blocking eventfd: the event is signalled while the counter is not 0. Waits
// poll the descriptor and then take the counter (an auto-reset event) or leave it (a
// manual-reset one); nothing reads it blocking.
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

  bool ManualReset() const { return manualReset_; }

  // The driver-side handle of this event, made on first use.
  DWORD VxDHandle();

  // Gives a new event its name; called once, under the name registry's lock.
  void SetName(std::string name) { name_ = std::move(name); }
  // The event's name drops out of the process's names with its last handle.
  void OnHandleClosed() override;

 private:
  Event(int fd, bool manualReset);

  // Takes the whole counter: whether it was not 0.
  bool Take();
  // Completes a wait that found the event signalled, and tells the wait observer, if any.
  void Took();

  const int fd_;
  const bool manualReset_;
  // Released by every signal and acquired by every wait that completes: the order the kernel
  // gives through the descriptor, told to the sanitizers, which do not know eventfd.
  std::atomic<std::uint64_t> signalOrder_{0};
  std::atomic<bool> observed_{false};  // a wait observer is set
  std::mutex observerMutex_;
  std::weak_ptr<WaitObserver> observer_;  // guarded by observerMutex_
  DWORD vxd_ = 0;                         // guarded by the driver-side handle table's mutex
  std::string name_;  // empty for an unnamed event; guarded by the name registry's mutex
};

}  // namespace winapi
