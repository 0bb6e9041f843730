// SPDX-License-Identifier: MIT
// Handles: closing them, duplicating them, and owning them.
//
// Every object the layer hands out (an open device file, an event, a thread) is reached through
// a process-wide 32-bit handle (see types.h). CloseHandle ends a handle; the object goes when
// its last handle is closed and no call still uses it. DuplicateHandle makes a second handle to
// the same object.
//
// UniqueHandle and UniqueFileHandle own one handle each and close it when destroyed or reset.
// They differ only in their closed value: 0 for the objects whose "none" is 0 (events, threads),
// INVALID_HANDLE_VALUE for device files, whose failed open returns that value. An owner reads as
// the handle value it holds, so it can stand where a plain handle field stood; it is moved,
// never copied. All functions may be called from any thread; one owner is used by one thread at
// a time.
#pragma once

#include <utility>

#include "winapi/types.h"

namespace winapi {

// Closes any handle the layer handed out. Returns FALSE for a handle that is not open.
BOOL CloseHandle(HANDLE object);

// The pseudo-handle of the calling process, for DuplicateHandle. Its value is all bits set.
HANDLE GetCurrentProcess();

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001u;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002u;

// Makes a second handle to the object source names, within this process (both process
// handles must be GetCurrentProcess()). The new handle keeps the object alive until it is closed,
// whatever becomes of source. access and inherit are not used; DUPLICATE_CLOSE_SOURCE closes
// source. Returns FALSE, writing nothing, for a handle that is not open.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);

// The one owner of a handle whose "none" value is kClosed.
template <HANDLE kClosed>
class OwnedHandle {
 public:
  static constexpr HANDLE kClosedValue = kClosed;

  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : h_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(); }

  HANDLE Get() const { return h_; }
  operator HANDLE() const { return h_; }  // NOLINT: reads as the handle it owns
  bool IsOpen() const { return h_ != kClosed; }

  // Closes the handle held, if any, and takes h.
  void Reset(HANDLE h = kClosed) {
    HANDLE old = std::exchange(h_, h);
    if (old != kClosed) CloseHandle(old);
  }
  // Gives up ownership without closing; the owner is closed afterwards.
  HANDLE Release() { return std::exchange(h_, kClosed); }

 private:
  HANDLE h_ = kClosed;
};

using UniqueHandle = OwnedHandle<0>;
using UniqueFileHandle = OwnedHandle<INVALID_HANDLE_VALUE>;

}  // namespace winapi
