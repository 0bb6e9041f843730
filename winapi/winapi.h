// SPDX-License-Identifier: MIT
// Umbrella header of the Windows-kernel-style platform layer.
#pragma once

#include "winapi/debug_output.h"
#include "winapi/device_io.h"
#include "winapi/event_waiter.h"
#include "winapi/events.h"
#include "winapi/handles.h"
#include "winapi/message_box.h"
#include "winapi/modules.h"
#include "winapi/sleep.h"
#include "winapi/system_directory.h"
#include "winapi/threads.h"
#include "winapi/types.h"
#include "winapi/waits.h"
