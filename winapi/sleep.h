// SPDX-License-Identifier: MIT
// Sleep: suspends the calling thread.
//
// By default Sleep(ms) blocks for ms milliseconds of real time and Sleep(0) gives up the rest of
// the thread's time slice. A host program whose devices run on a clock of its own (a test on a
// manual device clock) installs a sleeper that lets that clock's time pass instead.
#pragma once

#include <functional>

#include "winapi/types.h"

namespace winapi {

void Sleep(DWORD milliseconds);

using Sleeper = std::function<void(DWORD milliseconds)>;

// Installs sleeper (an empty function restores real sleeping) and returns the previous one.
Sleeper SetSleeper(Sleeper sleeper);

}  // namespace winapi
