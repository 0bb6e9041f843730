// SPDX-License-Identifier: MIT
// Threads.
//
// CreateThread starts a thread at once (creation flags must be 0) and returns a handle that
// becomes signalled when the thread's procedure returns; WaitForSingleObject on it joins in
// effect. Closing the handle does not stop the thread: a thread runs until its procedure returns,
// and the process's handle table keeps its record until then.
#pragma once

#include "winapi/types.h"
#include "winapi/waits.h"  // a thread's handle is waited on to join it

namespace winapi {

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Starts startAddress(parameter) on a new thread. stackSize 0 means the default. The thread's
// identifier (never 0) goes to *threadId when threadId is not null. Returns 0 on failure.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES threadAttributes, DWORD stackSize,
                    LPTHREAD_START_ROUTINE startAddress, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);

// Identifier of the calling thread, as CreateThread reports it for the threads it starts.
DWORD GetCurrentThreadId();

}  // namespace winapi
