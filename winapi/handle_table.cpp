// SPDX-License-Identifier: MIT
#include "winapi/internal/handle_table.h"

#include <atomic>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "winapi/handles.h"

namespace winapi {

KernelObject::~KernelObject() = default;

bool KernelObject::TryAddHandle() {
  int count = handleCount_.load(std::memory_order_acquire);
  do {
    if (count == 0) return false;
  } while (!handleCount_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel));
  return true;
}

namespace handles {
namespace detail {

constinit std::atomic<Entry*> slots[kIndexMask + 1] = {};
constinit std::atomic<std::uint64_t> epoch{1};
constinit thread_local ReaderState readerState{nullptr, kUnregistered};

}  // namespace detail

namespace {

using detail::Entry;
using detail::kIndexMask;
using detail::kIndexShift;
using detail::ReaderRecord;
using detail::readerState;

constexpr unsigned kGenerationShift = kIndexShift + detail::kIndexBits;
constexpr DWORD kGenerationMask = (1u << (32 - kGenerationShift)) - 1;
constexpr std::size_t kMaxSlots = kIndexMask;  // indices 1 to kIndexMask
constexpr std::size_t kMinFreeBeforeReuse = 1024;
constexpr std::uint64_t kOffline = ReadSection::kOfflineEpoch;

// The bookkeeping of opens and closes, under one mutex.
struct Table {
  std::mutex mutex;
  std::vector<DWORD> generations = std::vector<DWORD>(kMaxSlots + 1);
  std::deque<DWORD> freeSlots;  // indices, oldest first
  std::size_t used = 0;         // indices ever handed out
  std::size_t open = 0;
};

struct Reclaimer {
  std::mutex mutex;                  // also orders advances of detail::epoch
  std::deque<ReaderRecord> records;  // never shrinks: records are pooled, never freed
  std::vector<Entry*> retired;
};

// Both live for the whole process: detached threads may still call in while statics are being
// destroyed at exit, and everything they hold stays reachable from here.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

Reclaimer& TheReclaimer() {
  static Reclaimer* reclaimer = new Reclaimer;
  return *reclaimer;
}

void CollectRetired();

// Takes the thread's record offline for good when the thread ends, and frees what only it held
// back. Objects freed here may outlive the process's statics (a detached thread still ending at
// exit), so what their destructors use lives for the whole process.
struct ReaderExit {
  ~ReaderExit() {
    ReaderRecord* record = readerState.record;
    if (record == nullptr) return;
    readerState.record = nullptr;
    readerState.word = detail::kUnregistered;
    {
      Reclaimer& r = TheReclaimer();
      std::lock_guard lock(r.mutex);
      record->epoch.store(kOffline, std::memory_order_release);
      record->inUse = false;
    }
    CollectRetired();
  }
};
thread_local ReaderExit readerExit;

// Records the calling thread's quiescent state: it holds nothing found in a section.
void Announce(ReaderRecord* record) {
  record->epoch.store(detail::epoch.load(std::memory_order_acquire), std::memory_order_release);
}

// Frees the retired entries no reader can still see. A caller inside a section still holds
// back what it may have found, itself included.
void CollectRetired() {
  if (readerState.word == 0) {
    Announce(readerState.record);
  }
  Reclaimer& r = TheReclaimer();
  std::vector<Entry*> done;
  {
    std::lock_guard lock(r.mutex);
    if (r.retired.empty()) return;
    std::uint64_t oldest = kOffline;
    for (const ReaderRecord& record : r.records) {
      std::uint64_t e = record.epoch.load(std::memory_order_acquire);
      if (e < oldest) oldest = e;
    }
    auto keep = r.retired.begin();
    for (Entry* e : r.retired) {
      if (e->retiredAt < oldest) {
        done.push_back(e);
      } else {
        *keep++ = e;
      }
    }
    r.retired.erase(keep, r.retired.end());
  }
  // Outside the lock: an object's destructor may close descriptors or end a driver instance.
  for (Entry* e : done) delete e;
}

void Retire(Entry* e) {
  Reclaimer& r = TheReclaimer();
  {
    std::lock_guard lock(r.mutex);
    std::uint64_t now = detail::epoch.load(std::memory_order_relaxed);
    e->retiredAt = now;
    r.retired.push_back(e);
    detail::epoch.store(now + 1, std::memory_order_release);
  }
  CollectRetired();
}

// The slot index of a handle value, or 0 when the value cannot be a handle.
DWORD IndexOf(HANDLE h) {
  if ((h & ((1u << kIndexShift) - 1)) != 0) return 0;
  return (h >> kIndexShift) & kIndexMask;
}

HANDLE MakeValue(std::size_t index, DWORD generation) {
  return static_cast<HANDLE>(((generation & kGenerationMask) << kGenerationShift) |
                             (static_cast<DWORD>(index) << kIndexShift));
}

HANDLE InsertEntry(std::shared_ptr<KernelObject> obj, bool existing) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (existing && !obj->TryAddHandle()) return 0;
  std::size_t index;
  if (t.freeSlots.size() > kMinFreeBeforeReuse || (t.used >= kMaxSlots && !t.freeSlots.empty())) {
    index = t.freeSlots.front();
    t.freeSlots.pop_front();
  } else {
    if (t.used >= kMaxSlots) {
      if (existing) obj->DropHandle();
      return 0;
    }
    index = ++t.used;
  }
  DWORD& generation = t.generations[index];
  generation = (generation + 1) & kGenerationMask;
  HANDLE value = MakeValue(index, generation);
  if (!existing) obj->AddFirstHandle();
  KernelObject* raw = obj.get();
  detail::slots[index].store(new Entry{value, raw, std::move(obj)}, std::memory_order_release);
  ++t.open;
  return value;
}

}  // namespace

namespace {

void Register() {
  Reclaimer& r = TheReclaimer();
  ReaderRecord* record = nullptr;
  {
    std::lock_guard lock(r.mutex);
    for (ReaderRecord& candidate : r.records) {
      if (!candidate.inUse) {
        record = &candidate;
        break;
      }
    }
    if (record == nullptr) record = &r.records.emplace_back();
    record->inUse = true;
    record->epoch.store(detail::epoch.load(std::memory_order_relaxed), std::memory_order_release);
  }
  readerState.record = record;
  readerState.word &= ~detail::kUnregistered;
  (void)&readerExit;  // constructs the thread's exit hook
}

// Under the reclaimer's mutex, so that a reclaimer either sees the record online at the epoch
// read here or has advanced past what the thread can still find.
void ComeOnline(ReaderRecord* record) {
  Reclaimer& r = TheReclaimer();
  std::lock_guard lock(r.mutex);
  record->epoch.store(detail::epoch.load(std::memory_order_relaxed), std::memory_order_release);
}

}  // namespace

void detail::EnterSlow(ReaderState* s, std::uint32_t word) {
  if ((word & detail::kDepthMask) != 0) return;  // nested: the outermost section did it all
  if ((word & detail::kUnregistered) != 0) {
    Register();
  } else {
    ComeOnline(s->record);
    if ((word & detail::kOfflineMask) == 0) s->word &= ~detail::kParked;
  }
}

OfflineScope::OfflineScope() : offline_(false) {
  auto& s = readerState;
  if ((s.word & (detail::kUnregistered | detail::kDepthMask)) != 0) return;
  if ((s.word & detail::kOfflineMask) == 0) {
    s.record->epoch.store(kOffline, std::memory_order_release);
  }
  s.word += detail::kOfflineUnit;
  offline_ = true;
}

OfflineScope::~OfflineScope() {
  if (!offline_) return;
  auto& s = readerState;
  s.word -= detail::kOfflineUnit;
  if ((s.word & detail::kOfflineMask) == 0) s.word |= detail::kParked;  // online at next section
}

HANDLE Insert(std::shared_ptr<KernelObject> obj) {
  return InsertEntry(std::move(obj), false);
}

HANDLE InsertExisting(std::shared_ptr<KernelObject> obj) {
  return InsertEntry(std::move(obj), true);
}

std::shared_ptr<KernelObject> Lookup(HANDLE h) {
  ReadSection section;
  Entry* e = detail::slots[IndexOf(h)].load(std::memory_order_acquire);
  if (e == nullptr || e->value != h) return nullptr;
  return e->owner;
}

bool Remove(HANDLE h) {
  Table& t = TheTable();
  Entry* e;
  {
    std::lock_guard lock(t.mutex);
    DWORD index = IndexOf(h);
    e = detail::slots[index].load(std::memory_order_relaxed);
    if (e == nullptr || e->value != h) return false;
    detail::slots[index].store(nullptr, std::memory_order_release);
    t.freeSlots.push_back(index);
    --t.open;
  }
  // Outside the lock: closing may end a driver instance, which may take time or open handles.
  // The entry keeps the object alive until no section can still see it.
  KernelObject* object = e->object;
  bool last = object->DropHandle();
  if (last) object->OnHandleClosed();
  Retire(e);
  return true;
}

std::size_t OpenCount() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.open;
}

std::vector<HANDLE> OpenHandles() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  std::vector<HANDLE> open;
  for (std::size_t i = 1; i <= t.used; ++i) {
    if (Entry* e = detail::slots[i].load(std::memory_order_relaxed)) open.push_back(e->value);
  }
  return open;
}

std::size_t RetiredCount() {
  CollectRetired();
  Reclaimer& r = TheReclaimer();
  std::lock_guard lock(r.mutex);
  return r.retired.size();
}

std::size_t CloseAll() {
  std::vector<HANDLE> open;
  {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    for (std::size_t i = 1; i <= t.used; ++i) {
      if (Entry* e = detail::slots[i].load(std::memory_order_relaxed)) open.push_back(e->value);
    }
  }
  std::size_t closed = 0;
  for (HANDLE h : open) {
    if (Remove(h)) ++closed;
  }
  return closed;
}

}  // namespace handles

BOOL CloseHandle(HANDLE object) {
  return handles::Remove(object) ? TRUE : FALSE;
}

HANDLE GetCurrentProcess() {
  return 0xFFFFFFFFu;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD, BOOL, DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() ||
      target == nullptr) {
    return FALSE;
  }
  auto object = handles::Lookup(source);
  if (!object) return FALSE;
  HANDLE copy = handles::InsertExisting(std::move(object));
  if (copy == 0) return FALSE;
  if ((options & DUPLICATE_CLOSE_SOURCE) != 0) handles::Remove(source);
  *target = copy;
  return TRUE;
}

}  // namespace winapi
