// SPDX-License-Identifier: MIT
#include <map>
#include <mutex>
#include <string>

#include "winapi/internal/event_object.h"
#include "winapi/internal/event_registries.h"
#include "winapi/internal/handle_table.h"

namespace winapi {
namespace {

// The process's event names: each name with the event that has it, held weakly.
struct NameRegistry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Event>> events;
};

// Lives for the whole process (see internal/event_registries.h).
NameRegistry& Names() {
  static NameRegistry* registry = new NameRegistry;
  return *registry;
}

}  // namespace

HANDLE OpenOrCreateNamedEvent(const char* name, bool manualReset, bool initialState) {
  // Under the name registry's lock, so that a last close cannot drop the name in between.
  NameRegistry& r = Names();
  std::lock_guard lock(r.mutex);
  std::weak_ptr<Event>& slot = r.events[name];
  if (auto existing = slot.lock()) {
    if (HANDLE h = handles::InsertExisting(existing)) return h;
  }
  std::shared_ptr<Event> event = Event::Make(manualReset, initialState);
  if (!event) {
    r.events.erase(name);
    return 0;
  }
  event->SetName(name);
  slot = event;
  HANDLE h = handles::Insert(event);
  if (h == 0) r.events.erase(name);
  return h;
}

void Event::OnHandleClosed() {
  NameRegistry& r = Names();
  std::lock_guard lock(r.mutex);
  if (name_.empty() || HandleCount() != 0) return;  // reopened by name meanwhile
  auto it = r.events.find(name_);
  if (it != r.events.end() && it->second.lock().get() == this) r.events.erase(it);
}

}  // namespace winapi
