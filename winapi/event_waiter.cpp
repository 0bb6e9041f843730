// SPDX-License-Identifier: MIT
#include "winapi/event_waiter.h"

#include <thread>

#include "winapi/internal/event_object.h"
#include "winapi/internal/handle_table.h"

namespace winapi {

EventWaiter::EventWaiter(HANDLE event) : event_(handles::LookupAs<Event>(event)) {}

EventWaiter::~EventWaiter() {
  if (event_ != nullptr && state_.load(std::memory_order_acquire) == kTokenSent && !tokenTaken_) {
    TakeToken();
  }
}

void EventWaiter::TakeToken() {
  // The token is in the counter, or about to be, or another taker holds it for a moment before
  // putting it back. Everything else read goes back.
  for (;;) {
    std::uint64_t value = event_->Take(true);
    if (value >= Event::kStopToken) {
      value -= Event::kStopToken;
      if (value != 0) event_->Add(value);
      tokenTaken_ = true;
      return;
    }
    if (value != 0) event_->Add(value);
    std::this_thread::yield();
  }
}

EventWaiter::Outcome EventWaiter::Wait() {
  if (event_ == nullptr || finished_) return {false, true};
  // Blocked, the thread holds nothing found in a section.
  handles::OfflineScope offline;
  for (;;) {
    // Blocks only from running to blocking: a stop either finds the waiter running, and this
    // take does not block, or finds it blocking and wakes it with a token.
    std::uint8_t state = kRunning;
    const bool block = state_.compare_exchange_strong(state, kBlocking, std::memory_order_seq_cst);
    std::uint64_t value = event_->Take(block);
    state = kBlocking;
    if (block) state_.compare_exchange_strong(state, kRunning, std::memory_order_seq_cst);
    std::uint64_t signals = value & Event::kSignalMask;
    std::uint64_t tokens = value - signals;
    const bool stopped = Stopped();
    if (state_.load(std::memory_order_acquire) == kTokenSent && !tokenTaken_) {
      // A stop chose to wake this waiter: its token is taken before anyone hears of the signal,
      // so that no one sees a token that nobody is about to take.
      if (tokens != 0) {
        tokens -= Event::kStopToken;
        tokenTaken_ = true;
      } else {
        TakeToken();
      }
    }
    // Another waiter's tokens go back, and a manual-reset event stays signalled.
    std::uint64_t back = tokens + (event_->ManualReset() ? signals : 0);
    if (back != 0) event_->Add(back);
    if (signals != 0) event_->Took();
    if (stopped) {
      finished_ = true;
      return {signals != 0, true};
    }
    if (signals != 0) return {true, false};
    // Nothing but another waiter's token, or an interrupted read: let that waiter take it.
    if (tokens != 0) std::this_thread::yield();
  }
}

void EventWaiter::Stop() {
  if (event_ == nullptr) return;
  std::uint8_t state = state_.load(std::memory_order_seq_cst);
  for (;;) {
    if (state == kStopped || state == kTokenSent) return;
    const std::uint8_t next = state == kBlocking ? kTokenSent : kStopped;
    if (state_.compare_exchange_weak(state, next, std::memory_order_seq_cst)) {
      if (next == kTokenSent) event_->Add(Event::kStopToken);
      return;
    }
  }
}

}  // namespace winapi
