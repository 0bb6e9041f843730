// SPDX-License-Identifier: MIT
// Owners of the operating system's resources, for the project's own sources; not installed.
//
// Every descriptor, handle, thread and loaded module has exactly one owner, and the owner's
// declaration order is the unwinding order: members are destroyed in reverse, so a resource set
// up after another goes before it, as goto-unwind labels would have it. Each owner has an
// explicit closed state; destroying or resetting a closed owner does nothing, and every owner
// is moved, never copied.
//
//   UniqueFd          a file descriptor; closed value -1
//   UniqueHandle      a handle of this layer whose "none" is 0 (see winapi/handles.h)
//   UniqueFileHandle  a device-file handle; closed value INVALID_HANDLE_VALUE
//   UniqueThread      a thread of the standard library, asked to stop and joined when its owner
//                     goes (std::jthread); a thread of this layer is owned by its handle
//   UniqueModule      a module from dlopen, dlclose'd when its owner goes; closed value null
//
// Closing errors are not reported: an owner that goes has nothing left to tell them to.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <utility>

#include "winapi/handles.h"

namespace winapi {

class UniqueFd {
 public:
  static constexpr int kClosed = -1;

  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ != kClosed; }
  explicit operator bool() const { return IsOpen(); }

  // Closes the descriptor held, if any, and takes fd.
  void Reset(int fd = kClosed) {
    int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }
  // Gives up ownership without closing; the owner is closed afterwards.
  int Release() { return std::exchange(fd_, kClosed); }

 private:
  int fd_ = kClosed;
};

using UniqueThread = std::jthread;

struct ModuleCloser {
  void operator()(void* module) const { ::dlclose(module); }
};
using UniqueModule = std::unique_ptr<void, ModuleCloser>;

}  // namespace winapi
