// SPDX-License-Identifier: MIT
// The platform's system directory: the folder where installed drivers live.
//
// It defaults to "C:\WINDOWS\SYSTEM". A host program (a tool, a test) may set another one; the
// component reads it only through GetSystemDirectoryA.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "winapi/types.h"

namespace winapi {

inline constexpr std::string_view kDefaultSystemDirectory = "C:\\WINDOWS\\SYSTEM";

// Writes the system directory, null-terminated, into buffer. Returns its length without the
// null when it fits in size characters; otherwise writes nothing and returns the size needed,
// null included, as the platform does.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

// Sets the system directory; an empty value restores the default. Paths longer than
// MAX_PATH - 1 characters are refused (returns false, nothing changed).
bool SetSystemDirectory(std::string_view path);

// The current system directory.
std::string SystemDirectory();

// How many times GetSystemDirectoryA has been called in this process; a diagnostic for tests
// and tools that check when a program consults the system directory.
std::uint64_t SystemDirectoryReads();

}  // namespace winapi
