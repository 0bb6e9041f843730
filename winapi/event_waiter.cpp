// SPDX-License-Identifier: MIT
#include "winapi/event_waiter.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "winapi/internal/blocking.h"
#include "winapi/internal/event_object.h"
#include "winapi/internal/handle_table.h"

namespace winapi {

EventWaiter::EventWaiter(HANDLE event)
    : event_(handles::LookupAs<Event>(event)),
      stopFd_(event_ != nullptr ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1) {}

EventWaiter::~EventWaiter() {
  if (stopFd_ >= 0) ::close(stopFd_);
}

EventWaiter::Outcome EventWaiter::Wait() {
  if (!IsValid() || finished_) return {false, true};
  for (;;) {
    pollfd ready[2] = {{event_->WaitFd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    // Nothing to do on an interrupted poll but to look at both again.
    blocking::Poll(ready, 2, -1);
    // The stop first: a signal there with it is taken too.
    const bool stopped = Stopped();
    const bool signalled = (stopped || (ready[0].revents & POLLIN) != 0) && event_->TryAcquire();
    if (stopped) {
      finished_ = true;
      return {signalled, true};
    }
    if (signalled) return {true, false};
  }
}

void EventWaiter::Stop() {
  if (!IsValid() || stopped_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
}

}  // namespace winapi
