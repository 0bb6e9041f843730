// SPDX-License-Identifier: MIT
// The process-wide handle table; internal to the platform layer.
//
// Every object the layer hands out (an open device file, an event, a thread) is a KernelObject
// reached through a 32-bit handle. A handle value is built from the slot index and a per-slot
// generation, so a closed handle's value stays invalid for a long while even after its slot is
// reused. Handle values are multiples of 4 and never 0 or INVALID_HANDLE_VALUE. A freed slot is
// reused only once more than 1024 slots are free, so a closed handle's value comes back only
// after millions of other opens.
//
// Finding an object takes no lock and no atomic read-modify-write: a ReadSection is open on the
// calling thread, the slot's entry pointer is loaded with acquire, and the object stays valid
// until the section ends, whatever other threads close meanwhile. Opening and closing take one
// table-wide mutex; they are rare next to requests.
//
// Reclamation is quiescent-state based. Each thread that has opened a section owns a reader
// record holding the global epoch it last saw while outside every section (its quiescent
// state), or "offline" while it blocks in a wait or sleep. Closing a handle unlinks its entry,
// then advances the global epoch from E to E + 1 and retires the entry at E. An entry retired at
// E is freed once every online record holds an epoch above E:
//  - A record holding E + 1 or more was stored (release) after its thread loaded E + 1 (acquire)
//    at the end of a section. Everything the thread did in earlier sections is sequenced before
//    that store, so it happens before the free; every later section of the thread starts after
//    the acquire that saw the epoch advance, which the unlink happens before, so it cannot find
//    the entry.
//  - Going offline is a release store after the thread's last section. The thread stays offline
//    after its wait until its next section, which first comes back online: under the
//    reclaimer's mutex, reading the epoch under it, so a reclaimer either sees the thread online
//    at an old epoch (and waits) or has advanced the epoch, and unlinked, before the section
//    looks anything up. A wait thread thus pays for coming back only once its handler makes a
//    request, not between the signal and the handler.
//  - A thread's first section registers its record under the same mutex, at the current epoch.
//  - Thread exit takes the record offline for good; records are pooled and never freed, so a
//    reclaimer can always read them.
// Nothing blocks: entries whose readers have not yet passed a quiescent state stay on the retired
// list and are tried again at the next close and when a thread ends. A thread that stops calling
// into the layer while online (neither ended nor waiting) holds back the freeing of entries
// retired after its last call; their objects have had OnHandleClosed already, so only the memory
// and whatever the object itself holds wait. So does a thread that blocks inside a section (a
// request whose driver waits, as a hook's release waits for a handler in progress): an offline
// scope inside a section does nothing, so what the section found stays valid, and what is
// closed meanwhile is freed once the section has ended. Every wait and sleep of the layer
// blocks through internal/blocking.h, which opens the offline scope itself.
//
// The objects' exact type is a tag in KernelObject, checked with an integer compare instead of a
// dynamic cast.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "winapi/types.h"

namespace winapi {

// The exact kinds of kernel object; As<T> checks them.
enum class ObjectKind : std::uint8_t { Device, Event, Thread };

// Base of every object a handle can name.
class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject();

  ObjectKind Kind() const { return kind_; }

  // Called when the last handle to this object is closed, on the closing thread. Objects that
  // must act on close (a device file ends its driver instance) override it.
  virtual void OnHandleClosed() {}

  // Number of open handles to this object.
  int HandleCount() const { return handleCount_.load(std::memory_order_acquire); }
  // The handle table's bookkeeping: one more handle (TryAddHandle fails once the count has
  // dropped to 0, so a closed object is never revived) or one fewer (true when it was the last).
  void AddFirstHandle() { handleCount_.store(1, std::memory_order_relaxed); }
  bool TryAddHandle();
  bool DropHandle() { return handleCount_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

 private:
  const ObjectKind kind_;
  std::atomic<int> handleCount_{0};
};

// T, when obj is one (T::Holds(kind) tells), else null.
template <class T>
inline T* As(KernelObject* obj) {
  return obj != nullptr && T::Holds(obj->Kind()) ? static_cast<T*>(obj) : nullptr;
}

namespace handles {

namespace detail {

// A handle value: bits 2..19 hold slot index + 1, bits 20..31 the slot's generation.
constexpr unsigned kIndexShift = 2;
constexpr unsigned kIndexBits = 18;
constexpr DWORD kIndexMask = (1u << kIndexBits) - 1;

// What a slot points to while its handle is open; immutable once published.
struct Entry {
  HANDLE value;
  KernelObject* object;                 // owned by owner
  std::shared_ptr<KernelObject> owner;  // the entry's reference to the object
  std::uint64_t retiredAt = 0;          // the epoch it was retired at
};

// One slot per possible index, index 0 never used: a flat array in zero-filled storage, whose
// pages the system provides only once they are touched.
[[gnu::visibility("hidden")]] extern constinit std::atomic<Entry*> slots[kIndexMask + 1];

// Advanced by closes; read by readers at the end of their outermost section.
[[gnu::visibility("hidden")]] extern constinit std::atomic<std::uint64_t> epoch;

// A reader thread's quiescent state; one cache line each, so readers never share a line.
struct alignas(64) ReaderRecord {
  std::atomic<std::uint64_t> epoch;
  bool inUse;
};

// The calling thread's reader state: constant-initialised and trivially destructible, so the
// request path reaches it relative to the thread pointer. Everything a section's start and end
// must know is one word, zero while the thread is registered, online and in no section, so the
// request path tests one word at each end. Otherwise the word is the sum of:
constexpr std::uint32_t kDepthMask = 0xFFFFu;     // bits 0..15: open sections
constexpr std::uint32_t kOfflineUnit = 1u << 16;  // bits 16..29: open offline scopes
constexpr std::uint32_t kOfflineMask = 0x3FFFu << 16;
constexpr std::uint32_t kParked = 1u << 30;        // offline since the last offline scope ended
constexpr std::uint32_t kUnregistered = 1u << 31;  // no record yet, or none any more
struct ReaderState {
  ReaderRecord* record;
  std::uint32_t word;
};
[[gnu::tls_model("initial-exec"),
  gnu::visibility("hidden")]] extern constinit thread_local ReaderState readerState;

// The start of a section that is not the fast case (word was not 0 before it): a nested
// section, the thread's first, its first after a wait or sleep, or one inside an offline scope
// (a sleeper's requests). Registers the record or brings it back online.
void EnterSlow(ReaderState* s, std::uint32_t word);

}  // namespace detail

// While a ReadSection is open on a thread, the objects that thread finds stay valid. Sections
// nest; only the outermost one ends the thread's use of what it found. Cheap enough for every
// request: thread-local bookkeeping, one acquire load and one release store.
class ReadSection {
 public:
  ReadSection() {
    std::uint32_t word = detail::readerState.word;
    detail::readerState.word = word + 1;
    if (word != 0) [[unlikely]]
      detail::EnterSlow(&detail::readerState, word);
  }
  ~ReadSection() {
    std::uint32_t word = detail::readerState.word - 1;
    detail::readerState.word = word;
    if (word == 0) [[likely]] {
      detail::readerState.record->epoch.store(detail::epoch.load(std::memory_order_acquire),
                                              std::memory_order_release);
    } else if ((word & detail::kDepthMask) == 0) {
      // The outermost section of a thread inside an offline scope.
      detail::readerState.record->epoch.store(kOfflineEpoch, std::memory_order_release);
    }
  }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;

  // A record's epoch while its thread holds back nothing.
  static constexpr std::uint64_t kOfflineEpoch = ~std::uint64_t{0};
};

// While an OfflineScope is open the calling thread holds back no reclamation; it must not use
// anything found in a section meanwhile. Opened only by the layer's one way to block
// (internal/blocking.h), around every wait and sleep; inside a section it does nothing, and the
// thread holds back, until the section ends, what was closed meanwhile.
class OfflineScope {
 public:
  OfflineScope();
  ~OfflineScope();
  OfflineScope(const OfflineScope&) = delete;
  OfflineScope& operator=(const OfflineScope&) = delete;

 private:
  bool offline_;
};

// Enters a new obj into the table and returns its first handle; 0 if the table is full.
HANDLE Insert(std::shared_ptr<KernelObject> obj);

// Gives obj, which has handles already, one more. Returns 0, entering nothing, when obj's last
// handle has been closed meanwhile (a closed object is never revived) or the table is full.
HANDLE InsertExisting(std::shared_ptr<KernelObject> obj);

// The object a handle names, or null for a handle that is not open. Call within a ReadSection;
// the pointer is valid until the section ends.
inline KernelObject* Find(HANDLE h) {
  if ((h & ((1u << detail::kIndexShift) - 1)) != 0) return nullptr;
  detail::Entry* e = detail::slots[(h >> detail::kIndexShift) & detail::kIndexMask].load(
      std::memory_order_acquire);
  return e != nullptr && e->value == h ? e->object : nullptr;
}

template <class T>
inline T* FindAs(HANDLE h) {
  return As<T>(Find(h));
}

// The object a handle names, held for as long as the caller keeps it (waits hold their objects
// this way); null for a handle that is not open.
std::shared_ptr<KernelObject> Lookup(HANDLE h);

template <class T>
std::shared_ptr<T> LookupAs(HANDLE h) {
  std::shared_ptr<KernelObject> obj = Lookup(h);
  if (!obj || !T::Holds(obj->Kind())) return nullptr;
  return std::static_pointer_cast<T>(std::move(obj));
}

// Removes a handle from the table, calling OnHandleClosed when it was the object's last.
// Returns false for a handle that is not open.
bool Remove(HANDLE h);

// Number of open handles; for leak checks in tests and tools.
std::size_t OpenCount();

// The open handles, in slot order; for fixtures that close what a test left open.
std::vector<HANDLE> OpenHandles();

// Entries closed but not yet freed, because a thread may still see them; for tests.
std::size_t RetiredCount();

// Closes every open handle, as the process's end would: for test fixtures that run component
// code repeatedly in one process. Returns how many were open.
std::size_t CloseAll();

}  // namespace handles
}  // namespace winapi
