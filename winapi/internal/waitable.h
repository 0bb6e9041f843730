// SPDX-License-Identifier: MIT
// Objects a wait can be made on; internal to the platform layer.
#pragma once

#include "winapi/internal/handle_table.h"
#include "winapi/types.h"

namespace winapi {

// An object a wait can be made on: its descriptor polls readable while it is signalled.
class Waitable : public KernelObject {
 public:
  explicit Waitable(ObjectKind kind) : KernelObject(kind) {}
  static bool Holds(ObjectKind kind) {
    return kind == ObjectKind::Event || kind == ObjectKind::Thread;
  }
  virtual int WaitFd() const = 0;
  // Completes a wait after WaitFd polled readable: an auto-reset object consumes its signal
  // here. False when another waiter took the signal first.
  virtual bool TryAcquire() = 0;
  // Blocks until signalled (true) or milliseconds have passed (false); INFINITE for no limit.
  bool Wait(DWORD milliseconds);
};

// Waits until one of objects is signalled and acquires it; returns its index, or -1 when
// milliseconds pass first. The lowest index wins when several are signalled.
int WaitAny(Waitable* const* objects, int count, DWORD milliseconds);

}  // namespace winapi
