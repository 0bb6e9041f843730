// The kernel objects behind event and thread handles; internal to the platform layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "winapi/events.h"
#include "winapi/internal/handle_table.h"

namespace winapi {

// An object a wait can be made on: its descriptor polls readable while it is signalled.
class Waitable : public KernelObject {
 public:
  explicit Waitable(ObjectKind kind) : KernelObject(kind) {}
  static bool Holds(ObjectKind kind) { return kind == ObjectKind::Event || kind == ObjectKind::Thread; }
  virtual int WaitFd() const = 0;
  // Completes a wait after WaitFd polled readable: an auto-reset object consumes its signal
  // here. False when another waiter took the signal first.
  virtual bool TryAcquire() = 0;
  // Blocks until signalled (true) or milliseconds have passed (false); INFINITE for no limit.
  bool Wait(DWORD milliseconds);
};

// Waits until one of objects is signalled and acquires it; returns its index, or -1 when
// milliseconds pass first. The lowest index wins when several are signalled.
int WaitAny(Waitable* const* objects, int count, DWORD milliseconds);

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

  // The driver-side handle of this event, made on first use.
  DWORD VxDHandle();

  // The event's name drops out of the process's names with its last handle.
  void OnHandleClosed() override;

 private:
  friend HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);
  Event(int fd, bool manualReset);

  const int fd_;
  const bool manualReset_;
  std::atomic<std::uint64_t> signals_{0};
  DWORD vxd_ = 0;     // guarded by the driver-side handle table's mutex
  std::string name_;  // empty for an unnamed event; guarded by the name registry's mutex
};

}  // namespace winapi
