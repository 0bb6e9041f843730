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

// An event on an eventfd: the counter is non-zero while the event is signalled.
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
