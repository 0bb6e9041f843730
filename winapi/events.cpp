// SPDX-License-Identifier: MIT
#include "winapi/events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "winapi/internal/event_object.h"
#include "winapi/internal/handle_table.h"
#include "winapi/internal/injected_faults.h"

namespace winapi {
namespace {

struct NameRegistry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Event>> events;
};

// The registries live for the whole process: an event may be freed on a thread that is still
// ending while the process's statics are being destroyed (see internal/handle_table.h).
NameRegistry& Names() {
  static NameRegistry* registry = new NameRegistry;
  return *registry;
}

// Driver-side handles: values handed to drivers by OpenVxDHandle. The table does not keep events
// alive; a driver that resolves a value holds the event itself.
struct VxDTable {
  std::mutex mutex;
  std::map<DWORD, std::weak_ptr<Event>> events;
  DWORD next = 0xC0001000u;
};

VxDTable& VxDs() {
  static VxDTable* table = new VxDTable;
  return *table;
}

// Whether this kernel reads an eventfd without waiting when asked to (RWF_NOWAIT, since Linux
// 5.12); without it the descriptors stay non-blocking and a blocking take polls first.
bool ReadsWithoutWaiting() {
  static const bool supported = [] {
    int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) return false;
    std::uint64_t value = 0;
    iovec part{&value, sizeof value};
    bool refusedToWait = ::preadv2(fd, &part, 1, -1, RWF_NOWAIT) < 0 && errno == EAGAIN;
    ::close(fd);
    return refusedToWait;
  }();
  return supported;
}

}  // namespace

Event::Event(int fd, bool manualReset)
    : Waitable(ObjectKind::Event), fd_(fd), manualReset_(manualReset) {}

Event::~Event() {
  if (vxd_ != 0) {
    std::lock_guard lock(VxDs().mutex);
    VxDs().events.erase(vxd_);
  }
  ::close(fd_);
}

void Event::OnHandleClosed() {
  NameRegistry& r = Names();
  std::lock_guard lock(r.mutex);
  if (name_.empty() || HandleCount() != 0) return;  // reopened by name meanwhile
  auto it = r.events.find(name_);
  if (it != r.events.end() && it->second.lock().get() == this) r.events.erase(it);
}

std::shared_ptr<Event> Event::Make(bool manualReset, bool initialState) {
  if (faults::Take(faults::Kind::Eventfd)) return nullptr;
  int fd = ::eventfd(0, ReadsWithoutWaiting() ? EFD_CLOEXEC : EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  auto event = std::shared_ptr<Event>(new Event(fd, manualReset));
  if (initialState) event->Signal();
  return event;
}

void Event::Signal() {
  // The counter gives waiters a happens-before edge that does not depend on the sanitizers
  // knowing eventfd semantics.
  signals_.fetch_add(1, std::memory_order_release);
  Add(1);
}

void Event::Add(std::uint64_t value) {
  // A write blocks (or fails, on a non-blocking descriptor) only once the counter would pass
  // its maximum, 2^64 - 2: never with 48 bits of signals and one token per waiter.
  [[maybe_unused]] ssize_t n = ::write(fd_, &value, sizeof value);
}

std::uint64_t Event::Take(bool block) {
  std::uint64_t value = 0;
  iovec part{&value, sizeof value};
  if (!ReadsWithoutWaiting()) {
    // Non-blocking descriptor: a blocking take polls first and tries again when another
    // taker was quicker.
    for (;;) {
      if (::read(fd_, &value, sizeof value) == sizeof value) return value;
      if (!block || (errno != EAGAIN && errno != EINTR)) return 0;
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, -1) < 0 && errno != EINTR) return 0;
    }
  }
  ssize_t n = block ? ::read(fd_, &value, sizeof value) : ::preadv2(fd_, &part, 1, -1, RWF_NOWAIT);
  return n == sizeof value ? value : 0;
}

void Event::Reset() {
  std::uint64_t tokens = Take(false) & ~kSignalMask;
  if (tokens != 0) Add(tokens);
}

bool Event::TryAcquire() {
  if (!manualReset_) {
    // Auto-reset: the take that empties the counter is the wait that consumes the signal.
    std::uint64_t value = Take(false);
    std::uint64_t tokens = value & ~kSignalMask;
    if (tokens != 0) Add(tokens);
    if ((value & kSignalMask) == 0) return false;
  }
  Took();
  return true;
}

void Event::Took() {
  signals_.load(std::memory_order_acquire);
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

DWORD Event::VxDHandle() {
  std::lock_guard lock(VxDs().mutex);
  if (vxd_ == 0) {
    vxd_ = VxDs().next;
    VxDs().next += 4;
    VxDs().events.emplace(vxd_, weak_from_this());
  }
  return vxd_;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  std::shared_ptr<Event> event;
  if (name == nullptr || *name == '\0') {
    event = Event::Make(manualReset != FALSE, initialState != FALSE);
  } else {
    // Under the name registry's lock, so that a last close cannot drop the name in between.
    NameRegistry& r = Names();
    std::lock_guard lock(r.mutex);
    std::weak_ptr<Event>& slot = r.events[name];
    if (auto existing = slot.lock()) {
      if (HANDLE h = handles::InsertExisting(existing)) return h;
    }
    event = Event::Make(manualReset != FALSE, initialState != FALSE);
    if (!event) {
      r.events.erase(name);
      return 0;
    }
    event->SetName(name);
    slot = event;
    HANDLE h = handles::Insert(event);
    if (h == 0) r.events.erase(name);
    return h;
  }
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

std::shared_ptr<DriverEvent> ResolveVxDHandle(DWORD vxdHandle) {
  VxDTable& t = VxDs();
  std::lock_guard lock(t.mutex);
  auto it = t.events.find(vxdHandle);
  if (it == t.events.end()) return nullptr;
  auto event = it->second.lock();
  if (!event) t.events.erase(it);
  return event;
}

DWORD OpenVxDHandle(HANDLE event) {
  handles::ReadSection section;
  Event* e = handles::FindAs<Event>(event);
  return e != nullptr ? e->VxDHandle() : 0;
}

}  // namespace winapi
