// SPDX-License-Identifier: MIT
#include "vcl/class_info.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "vcl/class_registry.h"
#include "vcl/component.h"
#include "vcl/internal/class_index.h"
#include "vcl/text_utils.h"

namespace vcl {
namespace {

// The type names classes give their properties (TClassBuilder::TypeName), kept for the rest of
// the process: a property's TTypeInfo views its name, and a view into a name the class's own
// module held would dangle once a package module is unloaded. A std::set never moves its
// strings, so a view stays good while the set grows. Never destroyed: class infos of static
// storage may be built or read during static destruction.
struct TypeNames {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

TypeNames& KeptTypeNames() {
  static TypeNames* names = new TypeNames;
  return *names;
}

std::string_view KeepTypeName(std::string_view name) {
  TypeNames& kept = KeptTypeNames();
  std::lock_guard lock(kept.mutex);
  auto it = kept.names.find(name);
  if (it == kept.names.end()) it = kept.names.emplace(name).first;
  return *it;
}

TPropInfo& Last(std::vector<TPropInfo>& props, const std::string& className) {
  if (props.empty()) {
    throw EPropertyError("Class " + className + ": a property modifier before any property");
  }
  return props.back();
}

}  // namespace

void TClassDefinition::SetLastNotStored() {
  Last(FProperties, FClassName).FStored = false;
}

void TClassDefinition::SetLastDefault(std::int64_t value) {
  TPropInfo& p = Last(FProperties, FClassName);
  if (!p.FType.IsOrdinal())
    throw EPropertyError("Property " + p.FName + ": only ordinals have defaults");
  p.FDefault = value;
}

void TClassDefinition::SetLastTypeName(std::string_view name) {
  Last(FProperties, FClassName).FType.Name = KeepTypeName(name);
}

TClassInfo::TClassInfo(TClassDefinition definition)
    : FClassName(std::move(definition.FClassName)),
      FParent(definition.FParent),
      FType(definition.FType),
      FCreator(definition.FCreator),
      FIsInstance(definition.FIsInstance),
      FReactsToNotification(definition.FReactsToNotification),
      FProperties(std::move(definition.FProperties)),
      FMethods(std::move(definition.FMethods)) {
  if (FParent != nullptr) FPropList = FParent->FPropList;
  for (TPropInfo& prop : FProperties) {
    prop.FClass = this;
    auto same = std::find_if(FPropList.begin(), FPropList.end(),
                             [&](const TPropInfo* p) { return SameText(p->Name(), prop.Name()); });
    // A redeclared property keeps its place in the list and takes the new accessors.
    if (same != FPropList.end()) {
      *same = &prop;
    } else {
      FPropList.push_back(&prop);
    }
  }
  detail::IndexClass(*this);
}

TClassInfo::~TClassInfo() {
  detail::ForgetClass(*this);
  detail::UnindexClass(*this);
}

bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->FParent) {
    if (c == &other) return true;
  }
  return false;
}

TComponent* TClassInfo::Create(TComponent* owner) const {
  if (FCreator == nullptr) {
    throw EComponentError("Cannot create an instance of abstract class " + FClassName);
  }
  return FCreator(owner);
}

const TPropInfo* TClassInfo::FindProp(std::string_view name) const {
  for (const TPropInfo* p : FPropList) {
    if (SameText(p->Name(), name)) return p;
  }
  return nullptr;
}

const TPublishedMethod* TClassInfo::FindMethod(std::string_view name) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->FParent) {
    for (const TPublishedMethod& m : c->FMethods) {
      if (SameText(m.Name, name)) return &m;
    }
  }
  return nullptr;
}

const TPublishedMethod* TClassInfo::FindMethodByCode(TMethod::CodeFn code) const {
  if (code == nullptr) return nullptr;
  for (const TClassInfo* c = this; c != nullptr; c = c->FParent) {
    for (const TPublishedMethod& m : c->FMethods) {
      if (m.Code == code) return &m;
    }
  }
  return nullptr;
}

const TClassInfo& TClassInfo::Of(const TComponent& component) {
  return detail::IndexedClassOf(component, TComponent::ClassInfo());
}

}  // namespace vcl
