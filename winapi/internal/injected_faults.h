// SPDX-License-Identifier: MIT
// Faults the platform layer can be told to inject, so that tests can show how callers cope when
// the system refuses a resource; internal, for the project's tests.
//
// FailAfter(kind, n) makes the (n + 1)-th next request of that kind fail as the system would
// refuse it, once: an event's eventfd (CreateEventA and CreateThread's own completion event
// return 0) or a new thread (CreateThread returns 0). Reset() clears every pending fault.
#pragma once

namespace winapi::faults {

enum class Kind { Eventfd, Thread };

void FailAfter(Kind kind, int successesFirst);
void Reset();

// For the layer itself: true when this request of kind must fail.
bool Take(Kind kind);

}  // namespace winapi::faults
