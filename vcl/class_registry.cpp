// SPDX-License-Identifier: MIT
#include "vcl/class_registry.h"

#include <algorithm>
#include <mutex>

#include "vcl/filer.h"
#include "vcl/text_utils.h"
#include "vcl/typinfo.h"

namespace vcl {
namespace {

struct Registry {
  // Recursive, so that a predicate run under the lock by ForgetClassesWhere can call GetClass, for
  // example, without deadlocking.
  std::recursive_mutex mutex;
  std::vector<const TClassInfo*> classes;
  std::vector<TPalettePage> pages;
  TRegisterComponentsProc proc;
};

// Never destroyed: class infos of other modules leave it in their own static destructors,
// which may run after this module's.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// The caller holds the mutex. Identity is tested before the name, since a class registered again
// would otherwise clash with its own entry.
void RegisterClassLocked(Registry& r, const TClassInfo& c) {
  for (const TClassInfo* known : r.classes) {
    if (known == &c) return;
    if (SameText(known->ClassName(), c.ClassName())) {
      throw EFilerError("A class named " + c.ClassName() + " already exists");
    }
  }
  r.classes.push_back(&c);
}

}  // namespace

void RegisterClass(const TClassInfo& componentClass) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  RegisterClassLocked(r, componentClass);
}

// The lock is taken anew for each class, so when one is refused, those before it stay registered.
void RegisterClasses(std::span<const TClassInfo* const> classes) {
  for (const TClassInfo* c : classes) RegisterClass(*c);
}

// Palette pages keep the class; ForgetClass clears both.
void UnRegisterClass(const TClassInfo& componentClass) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::erase(r.classes, &componentClass);
}

const TClassInfo* GetClass(std::string_view className) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  for (const TClassInfo* c : r.classes) {
    if (SameText(c->ClassName(), className)) return c;
  }
  return nullptr;
}

const TClassInfo& FindClass(std::string_view className) {
  const TClassInfo* c = GetClass(className);
  if (c == nullptr) throw EClassNotFound("Class " + std::string(className) + " not found");
  return *c;
}

void RegisterComponents(std::string_view page, std::span<const TClassInfo* const> classes) {
  TRegisterComponentsProc proc;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // Copied under the lock and called after its release, so a replacement procedure runs without
    // holding up other threads.
    proc = r.proc;
  }
  if (proc) {
    proc(page, classes);
  } else {
    DefaultRegisterComponents(page, classes);
  }
}

void RegisterComponents(std::string_view page, std::initializer_list<const TClassInfo*> classes) {
  RegisterComponents(page, std::span<const TClassInfo* const>(classes.begin(), classes.size()));
}

void DefaultRegisterComponents(std::string_view page, std::span<const TClassInfo* const> classes) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Check everything first so that a refused class leaves the palette as it was.
  for (const TClassInfo* c : classes) {
    if (c == nullptr)
      throw EFilerError("RegisterComponents: a null class for page " + std::string(page));
    const TClassInfo* named = nullptr;
    for (const TClassInfo* known : r.classes) {
      if (SameText(known->ClassName(), c->ClassName())) named = known;
    }
    if (named != nullptr && named != c) {
      throw EFilerError("A class named " + c->ClassName() + " already exists");
    }
  }
  auto it = std::find_if(r.pages.begin(), r.pages.end(),
                         [&](const TPalettePage& p) { return SameText(p.Name, page); });
  if (it == r.pages.end()) {
    r.pages.push_back({std::string(page), {}});
    // push_back may have moved the pages, so the iterator is taken afresh.
    it = r.pages.end() - 1;
  }
  for (const TClassInfo* c : classes) {
    RegisterClassLocked(r, *c);
    // A class appears once on a page but may be on several pages, as registering it again is
    // harmless.
    if (std::find(it->Classes.begin(), it->Classes.end(), c) == it->Classes.end()) {
      it->Classes.push_back(c);
    }
  }
}

TRegisterComponentsProc SetRegisterComponentsProc(TRegisterComponentsProc proc) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // After the swap the parameter holds the previous procedure, ready to return.
  std::swap(r.proc, proc);
  return proc;
}

std::vector<TPalettePage> PalettePages() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::vector<TPalettePage> pages;
  for (const TPalettePage& p : r.pages) {
    // An emptied page is only hidden here: it stays in the registry and regains its old position
    // when a class is added to it.
    if (!p.Classes.empty()) pages.push_back(p);
  }
  return pages;
}

// The procedure set by SetRegisterComponentsProc stays in force.
void ClearRegistry() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.classes.clear();
  r.pages.clear();
}

std::vector<const TClassInfo*> RegisteredClasses() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.classes;
}

namespace detail {

void ForgetClass(const TClassInfo& componentClass) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::erase(r.classes, &componentClass);
  for (TPalettePage& p : r.pages) std::erase(p.Classes, &componentClass);
}

void ForgetClassesWhere(const std::function<bool(const TClassInfo&)>& which) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // The pages are searched separately below because a class taken out by UnRegisterClass may still
  // be on one. A class in both places is tested more than once, so the predicate must answer
  // consistently.
  std::erase_if(r.classes, [&](const TClassInfo* c) { return which(*c); });
  for (TPalettePage& p : r.pages)
    std::erase_if(p.Classes, [&](const TClassInfo* c) { return which(*c); });
}

}  // namespace detail
}  // namespace vcl
