// SPDX-License-Identifier: MIT
// The platform's diagnostic channel.
//
// OutputDebugStringA hands a line of text to the process-wide debug-output sink. The default sink
// writes the text to standard error, followed by a newline when it has none. Programs install
// their own sink to route diagnostics elsewhere; tests install one that records. Layers that must
// say why an operation was undone, where nothing else can be told, say it here.
#pragma once

#include <functional>
#include <string_view>

#include "winapi/types.h"

namespace winapi {

void OutputDebugStringA(LPCSTR outputString);

using DebugOutputSink = std::function<void(std::string_view text)>;

// Installs sink (an empty function restores the default) and returns the previous one. Calls
// already in progress finish with the sink they started with.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace winapi
