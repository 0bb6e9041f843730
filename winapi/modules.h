// SPDX-License-Identifier: MIT
// Modules and their exported functions.
//
// The process has one built-in module, "KERNEL32.DLL", found by GetModuleHandleA under any letter
// case. Its exports that are looked up at run time rather than linked are listed by
// GetProcAddress; "OpenVxDHandle" (see events.h) is one.
#pragma once

#include "winapi/events.h"  // OpenVxDHandle, which KERNEL32 exports
#include "winapi/types.h"

namespace winapi {

using FARPROC = void (*)();

// Handle of a loaded module by name (letter case ignored), or 0.
HMODULE GetModuleHandleA(LPCSTR moduleName);

// Address of an exported function, or null. Cast it to the function's real type to call it.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Makes the process look like a platform without KERNEL32 loaded, or whose KERNEL32 does not
// export OpenVxDHandle, for programs and tests that check how a caller copes. Both are present
// by default.
void SetPlatformFeatures(bool kernel32Loaded, bool openVxDHandleExported);

// What SetPlatformFeatures last set; for fixtures that put it back.
struct PlatformFeatures {
  bool kernel32Loaded;
  bool openVxDHandleExported;
};
PlatformFeatures CurrentPlatformFeatures();

// Both present again, as in a fresh process.
void ResetPlatformFeatures();

}  // namespace winapi
