#include "winapi/event_waiter.h"

#include <thread>

#include "winapi/internal/event_object.h"
#include "winapi/internal/handle_table.h"

namespace winapi {

EventWaiter::EventWaiter(HANDLE event) : event_(handles::LookupAs<Event>(event)) {}

EventWaiter::~EventWaiter() {
  if (event_ == nullptr || tokenTaken_ || !Stopped()) return;
  // The token is in the counter, or another taker holds it for a moment before putting it back.
  // Everything else read goes back.
  for (;;) {
    std::uint64_t value = event_->Take(true);
    if (value >= Event::kStopToken) {
      value -= Event::kStopToken;
      if (value != 0) event_->Add(value);
      return;
    }
    if (value != 0) event_->Add(value);
    std::this_thread::yield();
  }
}

EventWaiter::Outcome EventWaiter::Wait() {
  if (event_ == nullptr || tokenTaken_) return {false, true};
  // Blocked, the thread holds nothing found in a section.
  handles::OfflineScope offline;
  for (;;) {
    std::uint64_t value = event_->Take(true);
    std::uint64_t signals = value & Event::kSignalMask;
    std::uint64_t tokens = value - signals;
    // Read after the take: a stop that added its token before it is seen.
    bool stopped = Stopped();
    if (tokens != 0 && stopped) {
      tokens -= Event::kStopToken;
      tokenTaken_ = true;
    }
    // Another waiter's tokens go back, and a manual-reset event stays signalled.
    std::uint64_t back = tokens + (event_->ManualReset() ? signals : 0);
    if (back != 0) event_->Add(back);
    if (signals != 0) event_->Took();
    if (signals != 0 || stopped) return {signals != 0, stopped};
    // Nothing but another waiter's token, or an interrupted read: let that waiter take it.
    if (tokens != 0) std::this_thread::yield();
  }
}

void EventWaiter::Stop() {
  if (event_ == nullptr || stop_.exchange(true, std::memory_order_acq_rel)) return;
  event_->Add(Event::kStopToken);
}

}  // namespace winapi
