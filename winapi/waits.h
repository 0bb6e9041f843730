// SPDX-License-Identifier: MIT
// Waits: blocking until an object is signalled.
//
// Events (events.h) and threads (threads.h) can be waited on; a thread is signalled once it has
// ended. A wait on an auto-reset event consumes the signal that satisfies it.
//
// Closing a handle that another thread is waiting on is safe: the waiter keeps the object alive
// until its wait ends, and the wait ends only when the object is signalled or the time-out runs
// out. A thread blocked in a wait holds back nothing of the handle table's reclamation. All
// functions may be called from any thread.
#pragma once

#include "winapi/types.h"

namespace winapi {

constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

// Waits until the object is signalled or milliseconds have passed (INFINITE: no limit).
// Works on events and threads (a thread is signalled once it has ended). Returns WAIT_OBJECT_0,
// WAIT_TIMEOUT, or WAIT_FAILED for a handle that names no waitable object.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits until any of count objects (1 to 64) is signalled; returns WAIT_OBJECT_0 + the index of
// the one acquired (the lowest index when several are signalled), WAIT_TIMEOUT, or WAIT_FAILED
// when a handle names no waitable object. Waiting for all (waitAll TRUE) is not supported and
// fails.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handleList, BOOL waitAll,
                             DWORD milliseconds);

}  // namespace winapi
