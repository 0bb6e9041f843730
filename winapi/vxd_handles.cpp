// SPDX-License-Identifier: MIT
#include <map>
#include <memory>
#include <mutex>

#include "winapi/events.h"
#include "winapi/internal/event_object.h"
#include "winapi/internal/event_registries.h"
#include "winapi/internal/handle_table.h"

namespace winapi {
namespace {

// Driver-side handles: values handed to drivers by OpenVxDHandle. The table does not keep events
// alive; a driver that resolves a value holds the event itself.
struct VxDTable {
  std::mutex mutex;
  std::map<DWORD, std::weak_ptr<Event>> events;
  DWORD next = 0xC0001000u;
};

VxDTable& VxDs() {
  static VxDTable* table = new VxDTable;
  return *table;
}

}  // namespace

DWORD Event::VxDHandle() {
  std::lock_guard lock(VxDs().mutex);
  if (vxd_ == 0) {
    vxd_ = VxDs().next;
    VxDs().next += 4;
    VxDs().events.emplace(vxd_, weak_from_this());
  }
  return vxd_;
}

void ForgetVxDHandle(DWORD vxdHandle) {
  VxDTable& t = VxDs();
  std::lock_guard lock(t.mutex);
  t.events.erase(vxdHandle);
}

std::shared_ptr<DriverEvent> ResolveVxDHandle(DWORD vxdHandle) {
  VxDTable& t = VxDs();
  std::lock_guard lock(t.mutex);
  auto it = t.events.find(vxdHandle);
  if (it == t.events.end()) return nullptr;
  auto event = it->second.lock();
  if (!event) t.events.erase(it);
  return event;
}

DWORD OpenVxDHandle(HANDLE event) {
  handles::ReadSection section;
  Event* e = handles::FindAs<Event>(event);
  return e != nullptr ? e->VxDHandle() : 0;
}

}  // namespace winapi
