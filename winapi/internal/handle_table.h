// The process-wide handle table.
//
// Every object the platform layer hands out (an open device file, an event, a thread) is a
// KernelObject reached through a 32-bit handle. A handle value is built from the slot index and
// a per-slot generation, so a closed handle's value stays invalid for a long while even after
// its slot is reused. Handle values are multiples of 4 and never 0 or INVALID_HANDLE_VALUE.
//
// A freed slot is reused only once more than 1024 slots are free, so a closed handle's value
// comes back only after millions of other opens.
//
// Lookups take no table-wide lock: each slot has a lock of its own, held just long enough to
// copy its pointer, so lookups of different handles never contend, and the object a lookup
// returns stays alive while the caller holds it even if another thread closes the handle at the
// same moment. Opening and closing handles take one table-wide mutex; they are rare next to
// lookups.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "winapi/types.h"

namespace winapi {

class KernelObject;
HANDLE InsertHandle(std::shared_ptr<KernelObject> obj, bool existing);
bool RemoveHandle(HANDLE h);

// Base of every object a handle can name.
class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject();

  // Called when the last handle to this object is closed, on the closing thread. Objects that
  // must act on close (a device file ends its driver instance) override it.
  virtual void OnHandleClosed() {}

 protected:
  // Number of open handles to this object.
  int HandleCount() const { return handleCount_.load(std::memory_order_acquire); }

 private:
  friend HANDLE InsertHandle(std::shared_ptr<KernelObject>, bool);
  friend bool RemoveHandle(HANDLE);
  std::atomic<int> handleCount_{0};
};

namespace handles {

// Enters a new obj into the table and returns its first handle; 0 if the table is full.
HANDLE Insert(std::shared_ptr<KernelObject> obj);

// Gives obj, which has handles already, one more. Returns 0, entering nothing, when obj's last
// handle has been closed meanwhile (a closed object is never revived) or the table is full.
HANDLE InsertExisting(std::shared_ptr<KernelObject> obj);

// The object a handle names, or null for a handle that is not open.
std::shared_ptr<KernelObject> Lookup(HANDLE h);

// The object a handle names if it is of type T, else null.
template <class T>
std::shared_ptr<T> LookupAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(Lookup(h));
}

// Removes a handle from the table, calling OnHandleClosed when it was the object's last.
// Returns false for a handle that is not open.
bool Remove(HANDLE h);

// Number of open handles; for leak checks in tests and tools.
std::size_t OpenCount();

// The open handles, in slot order; for fixtures that close what a test left open.
std::vector<HANDLE> OpenHandles();

}  // namespace handles
}  // namespace winapi
