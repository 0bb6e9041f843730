// SPDX-License-Identifier: MIT
#include "winapi/events.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "winapi/internal/event_object.h"
#include "winapi/internal/event_registries.h"
#include "winapi/internal/handle_table.h"
#include "winapi/internal/injected_faults.h"

namespace winapi {

Event::Event(int fd, bool manualReset)
    : Waitable(ObjectKind::Event), fd_(fd), manualReset_(manualReset) {}

Event::~Event() {
  if (vxd_ != 0) ForgetVxDHandle(vxd_);
  ::close(fd_);
}

std::shared_ptr<Event> Event::Make(bool manualReset, bool initialState) {
  if (faults::Take(faults::Kind::Eventfd)) return nullptr;
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  auto event = std::shared_ptr<Event>(new Event(fd, manualReset));
  if (initialState) event->Signal();
  return event;
}

void Event::Signal() {
  signalOrder_.fetch_add(1, std::memory_order_release);
  // A write fails (the descriptor does not block) only once the counter would pass its
  // maximum, 2^64 - 2: the event is signalled then anyway.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

bool Event::Take() {
  std::uint64_t value = 0;
  return ::read(fd_, &value, sizeof value) == sizeof value && value != 0;
}

void Event::Reset() {
  Take();
}

bool Event::TryAcquire() {
  // Auto-reset: the take that empties the counter is the wait that consumes the signal.
  if (!manualReset_ && !Take()) return false;
  Took();
  return true;
}

void Event::Took() {
  signalOrder_.load(std::memory_order_acquire);
  if (observed_.load(std::memory_order_relaxed)) [[unlikely]] {
    std::shared_ptr<WaitObserver> observer;
    {
      std::lock_guard lock(observerMutex_);
      observer = observer_.lock();
    }
    if (observer) observer->Consumed();
  }
}

void Event::ObserveWaits(std::weak_ptr<WaitObserver> observer) {
  std::lock_guard lock(observerMutex_);
  observed_.store(!observer.expired(), std::memory_order_relaxed);
  observer_ = std::move(observer);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr && *name != '\0') {
    return OpenOrCreateNamedEvent(name, manualReset != FALSE, initialState != FALSE);
  }
  std::shared_ptr<Event> event = Event::Make(manualReset != FALSE, initialState != FALSE);
  return event ? handles::Insert(event) : 0;
}

BOOL SetEvent(HANDLE event) {
  handles::ReadSection section;
  Event* e = handles::FindAs<Event>(event);
  if (e == nullptr) return FALSE;
  e->Signal();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  handles::ReadSection section;
  Event* e = handles::FindAs<Event>(event);
  if (e == nullptr) return FALSE;
  e->Reset();
  return TRUE;
}

}  // namespace winapi
