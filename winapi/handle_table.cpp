#include "winapi/internal/handle_table.h"

#include "winapi/handles.h"

#include <array>
#include <atomic>
#include <mutex>
#include <deque>
#include <vector>

namespace winapi {

KernelObject::~KernelObject() = default;

namespace handles {
namespace {

// A handle value: bits 2..19 hold slot index + 1, bits 20..31 the slot's generation.
constexpr unsigned kIndexShift = 2;
constexpr unsigned kIndexBits = 18;
constexpr unsigned kGenerationShift = kIndexShift + kIndexBits;
constexpr DWORD kIndexMask = (1u << kIndexBits) - 1;
constexpr DWORD kGenerationMask = (1u << (32 - kGenerationShift)) - 1;

constexpr std::size_t kChunkSize = 1024;
constexpr std::size_t kMaxSlots = kIndexMask;  // index + 1 must fit the index field
constexpr std::size_t kChunkCount = (kMaxSlots + kChunkSize - 1) / kChunkSize;
constexpr std::size_t kMinFreeBeforeReuse = 1024;

struct Entry {
  HANDLE value;
  std::shared_ptr<KernelObject> object;
};

// Each slot has a lock of its own, held only to copy or swap its pointer: requests on one
// handle never wait for those on another.
struct Slot {
  std::shared_ptr<Entry> Load() {
    std::lock_guard lock(mutex);
    return entry;
  }
  void Store(std::shared_ptr<Entry> e) {
    std::lock_guard lock(mutex);
    entry.swap(e);
  }
  std::mutex mutex;
  std::shared_ptr<Entry> entry;  // guarded by mutex
  DWORD generation = 0;          // guarded by Table::mutex
};

struct Table {
  std::mutex mutex;
  // Chunks are allocated on demand and never freed, so a lookup can read them without a lock.
  std::array<std::atomic<Slot*>, kChunkCount> chunks{};
  std::deque<DWORD> freeSlots;  // oldest first; guarded by mutex
  std::size_t used = 0;          // slots ever handed out; guarded by mutex
  std::size_t open = 0;          // guarded by mutex

  ~Table() {
    for (auto& c : chunks) delete[] c.load();
  }
};

Table& TheTable() {
  static Table table;
  return table;
}

Slot* SlotAt(Table& t, std::size_t index) {
  Slot* chunk = t.chunks[index / kChunkSize].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk[index % kChunkSize];
}

HANDLE MakeValue(std::size_t index, DWORD generation) {
  return static_cast<HANDLE>(((generation & kGenerationMask) << kGenerationShift) |
                             ((static_cast<DWORD>(index) + 1) << kIndexShift));
}

}  // namespace

HANDLE Insert(std::shared_ptr<KernelObject> obj) {
  return InsertHandle(std::move(obj), false);
}
HANDLE InsertExisting(std::shared_ptr<KernelObject> obj) {
  return InsertHandle(std::move(obj), true);
}
bool Remove(HANDLE h) {
  return RemoveHandle(h);
}

}  // namespace handles

using namespace handles;

HANDLE InsertHandle(std::shared_ptr<KernelObject> obj, bool existing) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (existing) {
    int count = obj->handleCount_.load(std::memory_order_acquire);
    do {
      if (count == 0) return 0;
    } while (!obj->handleCount_.compare_exchange_weak(count, count + 1,
                                                      std::memory_order_acq_rel));
  }
  std::size_t index;
  if (t.freeSlots.size() > kMinFreeBeforeReuse || (t.used >= kMaxSlots && !t.freeSlots.empty())) {
    index = t.freeSlots.front();
    t.freeSlots.pop_front();
  } else {
    if (t.used >= kMaxSlots) {
      if (existing) obj->handleCount_.fetch_sub(1, std::memory_order_acq_rel);
      return 0;
    }
    index = t.used++;
    auto& chunk = t.chunks[index / kChunkSize];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
      chunk.store(new Slot[kChunkSize], std::memory_order_release);
    }
  }
  Slot* slot = SlotAt(t, index);
  slot->generation = (slot->generation + 1) & kGenerationMask;
  HANDLE value = MakeValue(index, slot->generation);
  if (!existing) obj->handleCount_.fetch_add(1, std::memory_order_relaxed);
  slot->Store(std::make_shared<Entry>(Entry{value, std::move(obj)}));
  ++t.open;
  return value;
}

namespace handles {

std::shared_ptr<KernelObject> Lookup(HANDLE h) {
  if ((h & ((1u << kIndexShift) - 1)) != 0) return nullptr;
  DWORD index1 = (h >> kIndexShift) & kIndexMask;
  if (index1 == 0) return nullptr;
  Slot* slot = SlotAt(TheTable(), index1 - 1);
  if (slot == nullptr) return nullptr;
  std::shared_ptr<Entry> e = slot->Load();
  if (!e || e->value != h) return nullptr;
  // Aliasing constructor: keeps the entry (and so the object) alive without a second count.
  KernelObject* object = e->object.get();
  return std::shared_ptr<KernelObject>(std::move(e), object);
}

}  // namespace handles

bool RemoveHandle(HANDLE h) {
  if ((h & ((1u << kIndexShift) - 1)) != 0) return false;
  DWORD index1 = (h >> kIndexShift) & kIndexMask;
  if (index1 == 0) return false;
  Table& t = TheTable();
  std::shared_ptr<Entry> e;
  {
    std::lock_guard lock(t.mutex);
    Slot* slot = SlotAt(t, index1 - 1);
    if (slot == nullptr) return false;
    e = slot->Load();
    if (!e || e->value != h) return false;
    slot->Store(nullptr);
    t.freeSlots.push_back(index1 - 1);
    --t.open;
  }
  // Outside the lock: closing may end a driver instance, which may take time or open handles.
  if (e->object->handleCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    e->object->OnHandleClosed();
  }
  return true;
}

namespace handles {

std::size_t OpenCount() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.open;
}

std::vector<HANDLE> OpenHandles() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  std::vector<HANDLE> open;
  for (std::size_t i = 0; i < t.used; ++i) {
    Slot* slot = SlotAt(t, i);
    if (slot == nullptr) continue;
    if (auto e = slot->Load()) open.push_back(e->value);
  }
  return open;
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
