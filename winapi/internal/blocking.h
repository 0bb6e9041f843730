// SPDX-License-Identifier: MIT
// The one way the platform layer blocks a thread; internal to the layer.
//
// A thread that blocks while it is online in the handle table (internal/handle_table.h) holds
// back the freeing of every handle closed meanwhile. Every wait and sleep of the layer blocks
// through Poll, which takes the thread offline for as long as it blocks, so no blocking call can
// forget to; RunOffline does the same for a blocking step the layer does not make itself (a
// test's sleeper).
#pragma once

#include <poll.h>

#include <utility>

#include "winapi/internal/handle_table.h"

namespace winapi::blocking {

// poll(2) on fds (count may be 0, for a plain timed sleep) for up to timeoutMs milliseconds (-1:
// no limit), the calling thread offline meanwhile. Returns what poll returns; EINTR is the
// caller's to retry.
int Poll(pollfd* fds, nfds_t count, int timeoutMs);

// Runs step with the calling thread offline.
template <class Step>
decltype(auto) RunOffline(Step&& step) {
  handles::OfflineScope offline;
  return std::forward<Step>(step)();
}

}  // namespace winapi::blocking
