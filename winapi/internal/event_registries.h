// SPDX-License-Identifier: MIT
// The two process-wide tables of events beside the handle table; internal to the platform layer.
//
// The name registry (event_names.cpp) maps each event name to the event that has it, so that a
// named CreateEventA opens the same event; the name drops out with the event's last handle. The
// driver-side handle table (vxd_handles.cpp) maps the values OpenVxDHandle hands to drivers to
// their events, which it does not keep alive. Both live for the whole process: an event may be
// freed on a thread that is still ending while the process's statics are being destroyed (see
// internal/handle_table.h).
#pragma once

#include "winapi/types.h"

namespace winapi {

// The event named name, a new handle to it: the one that has the name, or else a new one made
// with manualReset and initialState. 0 when no event or no handle can be had.
HANDLE OpenOrCreateNamedEvent(const char* name, bool manualReset, bool initialState);

// Takes a driver-side handle out of the table; for the destruction of its event.
void ForgetVxDHandle(DWORD vxdHandle);

}  // namespace winapi
