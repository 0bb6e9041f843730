// SPDX-License-Identifier: MIT
// Basic types and constants of the Windows-kernel-style platform layer.
//
// Handles are process-wide 32-bit values. The value 0 never names an object; the value
// INVALID_HANDLE_VALUE (all bits set) is what CreateFileA returns on failure.
#pragma once

#include <cstdint>

namespace winapi {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using HANDLE = std::uint32_t;
using HWND = std::uint32_t;
using HMODULE = std::uint32_t;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFFu;

// CreateFileA creation dispositions and flags.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;

// MessageBoxA styles and results.
constexpr UINT MB_OK = 0x00000000u;
constexpr UINT MB_ICONHAND = 0x00000010u;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr int IDOK = 1;

// Longest path the platform's path buffers hold, terminating null included.
constexpr DWORD MAX_PATH = 260;

// Security attributes and overlapped blocks are accepted for signature fidelity only;
// the layer performs every operation synchronously and has no access control.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

}  // namespace winapi
