// SPDX-License-Identifier: MIT
#include "vcl/component.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "vcl/filer.h"
#include "vcl/reader.h"
#include "vcl/text_utils.h"
#include "vcl/typinfo.h"
#include "vcl/writer.h"

namespace vcl {
namespace {

constexpr std::uint32_t kLeftMask = 0x0000FFFFu;
constexpr std::uint32_t kTopMask = 0xFFFF0000u;
constexpr int kTopShift = 16;

std::uint32_t Bits(std::int32_t v) {
  return static_cast<std::uint32_t>(v);
}
std::int32_t FromBits(std::uint32_t v) {
  return static_cast<std::int32_t>(v);
}

}  // namespace

const TClassInfo& TComponent::ClassInfo() {
  static const TClassInfo info{TClassBuilder<TComponent>("TComponent")
                                   .Property<&TComponent::Name, &TComponent::SetName>("Name")
                                   .NotStored()
                                   .Property<&TComponent::FTag, &TComponent::FTag>("Tag")
                                   .Default(0)};
  return info;
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
#ifndef NDEBUG
  if (FOwnerOfDerivedClass && ComponentCount() != 0) {
    // The derived part of this owner is gone, and what it owns may still call into it.
    std::fprintf(stderr,
                 "TComponent: an owner of a derived class was destroyed still owning %d "
                 "components: its destructor must call DestroyComponents() first\n",
                 ComponentCount());
    std::abort();
  }
#endif
  Destroying();
  DestroyComponents();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void* TComponent::operator new(std::size_t size) {
  return ::operator new(size);
}

void TComponent::operator delete(void* block) {
  ::operator delete(block);
}

void TComponent::operator delete(TComponent* component, std::destroying_delete_t) {
  // The whole object's block, found while its dynamic type is still known.
  void* block = dynamic_cast<void*>(component);
  component->Destroying();
  component->DestroyComponents();
  component->~TComponent();
  ::operator delete(block);
}

void TComponent::DestroyComponents() {
  // Owned components go last first, each leaving the list before it is destroyed.
  bool wasDestroyingChildren = FDestroyingChildren;
  FDestroyingChildren = true;
  while (FComponents.size() > FFirst) {
    TComponent* child = FComponents.back();
    FComponents.pop_back();
    FClassified = std::min(FClassified, FComponents.size());
    RemoveListener(child);
    ForgetName(child);
    child->FOwner = nullptr;
    child->FClassifiedByOwner = false;
    delete child;
  }
  FComponents.clear();
  FFirst = 0;
  FClassified = 0;
  FDestroyingChildren = wasDestroyingChildren;
}

const TClassInfo& TComponent::ClassType() const {
  return TClassInfo::Of(*this);
}

const std::string& TComponent::ClassName() const {
  return ClassType().ClassName();
}

bool TComponent::InheritsFrom(const TClassInfo& ancestor) const {
  return ClassType().InheritsFrom(ancestor);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) {
    throw EComponentError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return FComponents[FFirst + static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  return FNameIndex.Find(name, detail::TNameIndex::Hash(name));
}

bool TComponent::IsValidIdent(std::string_view text) {
  return vcl::IsValidIdent(text);
}

void TComponent::SetName(const std::string& NewName) {
  if (NewName == FName) return;
  if (!NewName.empty() && !IsValidIdent(NewName)) {
    throw EComponentError("'" + NewName + "' is not a valid component name");
  }
  // Everything that can fail first, so that a refused or failed renaming leaves the old name.
  std::string name = NewName;
  if (FOwner != nullptr) {
    detail::TNameIndex& index = FOwner->FNameIndex;
    const std::uint64_t hash = detail::TNameIndex::Hash(name);
    TComponent* holder = name.empty() ? nullptr : index.Find(name, hash);
    if (holder != nullptr && holder != this) {
      throw EComponentError("A component named " + NewName + " already exists");
    }
    // A change of letter case only keeps the entry, whose hash ignores the case.
    if (holder == nullptr) {
      if (!name.empty()) index.Reserve();
      if (!FName.empty()) index.Erase(this, detail::TNameIndex::Hash(FName));
      FName.swap(name);
      if (!FName.empty()) index.Insert(this, hash);
      return;
    }
  }
  FName.swap(name);
}

void TComponent::SetDesigning(bool Value) {
  if (Value) {
    FComponentState |= csDesigning;
  } else {
    FComponentState &= ~static_cast<TComponentState>(csDesigning);
  }
  for (std::size_t i = FFirst; i < FComponents.size(); ++i) FComponents[i]->SetDesigning(Value);
}

TMethod TComponent::MethodAddress(std::string_view name) const {
  const TPublishedMethod* m = ClassType().FindMethod(name);
  if (m == nullptr) return {};
  return {m->Code, const_cast<TComponent*>(this)};
}

std::string TComponent::MethodName(TMethod::CodeFn code) const {
  const TPublishedMethod* m = ClassType().FindMethodByCode(code);
  return m == nullptr ? std::string() : m->Name;
}

void TComponent::Loaded() {
  FComponentState &= ~static_cast<TComponentState>(csLoading);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Passed on to every owned component that can react (see NeedsNotification) and to those not
  // yet classified, in the order they are owned. A copy: a component told of a removal may
  // remove others.
  ClassifyOwned(AComponent);
  std::vector<TComponent*> targets;
  targets.reserve(FListeners.size() + (FComponents.size() - FClassified));
  targets.assign(FListeners.begin(), FListeners.end());
  for (std::size_t i = std::max(FClassified, FFirst); i < FComponents.size(); ++i)
    targets.push_back(FComponents[i]);
  for (TComponent* c : targets) c->Notification(AComponent, Operation);
}

bool TComponent::NeedsNotification() const {
  // TComponent's Notification does nothing but pass the call on to the owned components.
  return ComponentCount() != 0 || ReactsToNotification();
}

bool TComponent::ReactsToNotification() const {
  // A class info describes its own class only: an object of a class that declares none is not
  // known to ignore notifications.
  const TClassInfo& info = ClassType();
  return info.Type() != typeid(*this) || info.ReactsToNotification();
}

void TComponent::ClassifyOwned(const TComponent* skip) {
  // A component is classified once its class is the one it was created as: not while it is
  // being inserted (the TComponent constructor runs then) or removed (its destructor has run).
  FClassified = std::max(FClassified, FFirst);
  while (FClassified < FComponents.size()) {
    TComponent* c = FComponents[FClassified];
    if (c == skip) return;
    ++FClassified;
    c->FClassifiedByOwner = true;
    if (c->NeedsNotification()) AddListener(c);
  }
}

void TComponent::AddListener(TComponent* component) {
  if (component->FListening) return;
  auto at = std::lower_bound(FListeners.begin(), FListeners.end(), component->FSeq,
                             [](const TComponent* c, std::uint64_t seq) { return c->FSeq < seq; });
  FListeners.insert(at, component);
  component->FListening = true;
}

void TComponent::RemoveListener(TComponent* component) {
  if (!component->FListening) return;
  auto at = std::lower_bound(FListeners.begin(), FListeners.end(), component->FSeq,
                             [](const TComponent* c, std::uint64_t seq) { return c->FSeq < seq; });
  if (at != FListeners.end() && *at == component) FListeners.erase(at);
  component->FListening = false;
}

void TComponent::ForgetName(const TComponent* component) {
  if (component->FName.empty()) return;
  FNameIndex.Erase(component, detail::TNameIndex::Hash(component->FName));
}

void TComponent::DefineProperties(TFiler& Filer) {
  std::uint32_t info = Bits(FDesignInfo);
  Filer.DefineProperty(
      "Left", [this](TReader& r) { ReadLeft(r); },
      [this](TWriter& w) { w.WriteInteger(Bits(FDesignInfo) & kLeftMask); },
      (info & kLeftMask) != 0);
  Filer.DefineProperty(
      "Top", [this](TReader& r) { ReadTop(r); },
      [this](TWriter& w) { w.WriteInteger((Bits(FDesignInfo) & kTopMask) >> kTopShift); },
      (info & kTopMask) != 0);
}

void TComponent::ReadLeft(TReader& reader) {
  auto left = static_cast<std::uint32_t>(reader.ReadInteger()) & kLeftMask;
  FDesignInfo = FromBits((Bits(FDesignInfo) & kTopMask) | left);
}

void TComponent::ReadTop(TReader& reader) {
  auto top = (static_cast<std::uint32_t>(reader.ReadInteger()) << kTopShift) & kTopMask;
  FDesignInfo = FromBits((Bits(FDesignInfo) & kLeftMask) | top);
}

void TComponent::InsertComponent(TComponent* component) {
  // What can fail first, so that a failed insertion leaves the owner as it was.
  const std::uint64_t hash = detail::TNameIndex::Hash(component->FName);
  TComponent* holder = nullptr;
  if (!component->FName.empty()) {
    holder = FNameIndex.Find(component->FName, hash);
    if (holder == nullptr) FNameIndex.Reserve();
  }
  FComponents.push_back(component);
  // The name goes to the newcomer.
  if (holder != nullptr) FNameIndex.Erase(holder, hash);
  if (!component->FName.empty()) FNameIndex.Insert(component, hash);
  component->FIndex = FComponents.size() - 1;
  component->FSeq = FNextSeq++;
  component->FListening = false;
  component->FClassifiedByOwner = false;
  component->FOwner = this;
  FOwnerOfDerivedClass = FOwnerOfDerivedClass || typeid(*this) != typeid(TComponent);
  // An owner passes notifications on to what it owns, so it must now be told of them itself.
  if (ComponentCount() == 1 && FOwner != nullptr && FClassifiedByOwner) FOwner->AddListener(this);
  if ((FComponentState & csDesigning) != 0) component->SetDesigning(true);
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (FDestroyingChildren) return;
  Notification(component, TOperation::opRemove);
  // Its own position, read after the notification: a reaction may have closed the list up.
  const std::size_t at = component->FIndex;
  if (at < FComponents.size() && FComponents[at] == component) EraseOwned(at);
  RemoveListener(component);
  ForgetName(component);
  component->FOwner = nullptr;
  component->FClassifiedByOwner = false;
}

void TComponent::EraseOwned(std::size_t at) {
  if (at == FFirst) {
    // The first one leaves room behind; the room goes once it is larger than what is owned.
    FComponents[at] = nullptr;
    ++FFirst;
    if (FFirst == FComponents.size()) {
      FComponents.clear();
      FFirst = 0;
      FClassified = 0;
    } else if (FFirst > FComponents.size() - FFirst) {
      FComponents.erase(FComponents.begin(),
                        FComponents.begin() + static_cast<std::ptrdiff_t>(FFirst));
      FClassified = FClassified > FFirst ? FClassified - FFirst : 0;
      FFirst = 0;
      for (std::size_t i = 0; i < FComponents.size(); ++i) FComponents[i]->FIndex = i;
    }
    return;
  }
  FComponents.erase(FComponents.begin() + static_cast<std::ptrdiff_t>(at));
  if (at < FClassified) --FClassified;
  for (std::size_t i = at; i < FComponents.size(); ++i) FComponents[i]->FIndex = i;
}

void TComponent::Destroying() {
  if ((FComponentState & csDestroying) != 0) return;
  FComponentState |= csDestroying;
  for (std::size_t i = FFirst; i < FComponents.size(); ++i) FComponents[i]->Destroying();
}

}  // namespace vcl
