// SPDX-License-Identifier: MIT
#include "vcl/component.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

namespace detail {

std::uint64_t TNameIndex::Hash(std::string_view name) {
  // FNV-1a over the lower-case bytes.
  std::uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(Lower(c));
    h *= 1099511628211ull;
  }
  return h;
}

std::size_t TNameIndex::Home(std::uint64_t hash) const {
  // Fibonacci hashing: the product's top bits, which every bit of the hash reaches.
  return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> FShift);
}

TComponent* TNameIndex::Find(std::string_view name, std::uint64_t hash) const {
  if (FCount == 0) return nullptr;
  const std::size_t mask = FSlots.size() - 1;
  for (std::size_t i = Home(hash);; i = (i + 1) & mask) {
    const TSlot& slot = FSlots[i];
    if (slot.component == nullptr) return nullptr;
    if (slot.hash == hash && SameText(slot.component->Name(), name)) return slot.component;
  }
}

void TNameIndex::Reserve() {
  if ((FCount + 1) * 4 <= FSlots.size() * 3) return;
  const std::size_t size = FSlots.empty() ? 8 : FSlots.size() * 2;
  std::vector<TSlot> slots(size, TSlot{0, nullptr});
  slots.swap(FSlots);
  FShift = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (const TSlot& slot : slots)
    if (slot.component != nullptr) Place(slot);
}

void TNameIndex::Place(TSlot slot) noexcept {
  const std::size_t mask = FSlots.size() - 1;
  std::size_t i = Home(slot.hash);
  while (FSlots[i].component != nullptr) i = (i + 1) & mask;
  FSlots[i] = slot;
}

void TNameIndex::Insert(TComponent* component, std::uint64_t hash) noexcept {
  Place({hash, component});
  ++FCount;
}

void TNameIndex::Erase(const TComponent* component, std::uint64_t hash) noexcept {
  if (FCount == 0) return;
  const std::size_t mask = FSlots.size() - 1;
  std::size_t hole = Home(hash);
  while (FSlots[hole].component != component) {
    if (FSlots[hole].component == nullptr) return;
    hole = (hole + 1) & mask;
  }
  // Backward shift: each entry after the hole, up to the next free slot, moves into the hole
  // when the hole lies between its home slot and where it is, so that no probe ever stops
  // short at a slot freed here.
  for (std::size_t i = (hole + 1) & mask; FSlots[i].component != nullptr; i = (i + 1) & mask) {
    const std::size_t home = Home(FSlots[i].hash);
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      FSlots[hole] = FSlots[i];
      hole = i;
    }
  }
  FSlots[hole] = TSlot{0, nullptr};
  --FCount;
}

}  // namespace detail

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
    if (child == nullptr) {
      --FHoles;
      continue;
    }
    RemoveListener(child);
    ForgetName(child);
    child->FOwner = nullptr;
    child->FClassifiedByOwner = false;
    delete child;
  }
  FComponents.clear();
  FFirst = 0;
  FHoles = 0;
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
  if (FHoles != 0) CompactComponents();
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
  for (TComponent* c : FComponents)
    if (c != nullptr) c->SetDesigning(Value);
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
  for (std::size_t i = FClassified; i < FComponents.size(); ++i)
    if (FComponents[i] != nullptr) targets.push_back(FComponents[i]);
  for (TComponent* c : targets) c->Notification(AComponent, Operation);
}

bool TComponent::NeedsNotification() const {
  // TComponent's Notification does nothing but pass the call on to the owned components.
  return ComponentCount() != 0 || OverridesNotification();
}

bool TComponent::OverridesNotification() const {
#if defined(__GXX_ABI_VERSION) && (defined(__x86_64__) || defined(__i386__))
  // Under the Itanium C++ ABI on x86, a pointer to a virtual member function holds 1 plus the
  // byte offset of its slot in the virtual table, and the TComponent part of any object starts
  // with a pointer to a virtual table whose Notification slot holds the final overrider (or a
  // thunk to it). The class overrides Notification when that slot differs from TComponent's.
  using Slot = void (TComponent::*)(TComponent*, TOperation);
  struct Representation {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  };
  static_assert(sizeof(Slot) == sizeof(Representation));
  static const std::uintptr_t slot = [] {
    Slot s = &TComponent::Notification;
    Representation r{};
    std::memcpy(&r, &s, sizeof r);
    return r.ptr;
  }();
  if ((slot & 1) == 0) return true;  // not the layout described above: tell it everything
  auto entry = [](const TComponent& c) {
    const char* table = nullptr;
    std::memcpy(&table, static_cast<const void*>(&c), sizeof table);
    const void* code = nullptr;
    std::memcpy(&code, table + (slot - 1), sizeof code);
    return code;
  };
  static const TComponent plain(nullptr);
  static const void* const own = entry(plain);
  return entry(*this) != own;
#else
  return true;  // no way to tell: every component is told
#endif
}

void TComponent::ClassifyOwned(const TComponent* skip) {
  // A component is classified once its class is the one it was created as: not while it is
  // being inserted (the TComponent constructor runs then) or removed (its destructor has run).
  while (FClassified < FComponents.size()) {
    TComponent* c = FComponents[FClassified];
    if (c == nullptr) {
      ++FClassified;
      continue;
    }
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
  if (at < FComponents.size() && FComponents[at] == component) {
    FComponents[at] = nullptr;
    ++FHoles;
    TrimComponents();
  }
  RemoveListener(component);
  ForgetName(component);
  component->FOwner = nullptr;
  component->FClassifiedByOwner = false;
}

void TComponent::TrimComponents() const {
  while (FComponents.size() > FFirst && FComponents.back() == nullptr) {
    FComponents.pop_back();
    --FHoles;
  }
  while (FFirst < FComponents.size() && FComponents[FFirst] == nullptr) {
    ++FFirst;
    --FHoles;
  }
  FClassified = std::min(FClassified, FComponents.size());
  if (FFirst == FComponents.size()) {
    FComponents.clear();
    FFirst = 0;
    FClassified = 0;
  } else if (FFirst + FHoles > static_cast<std::size_t>(ComponentCount())) {
    CompactComponents();
  }
}

void TComponent::CompactComponents() const {
  std::size_t kept = 0;
  std::size_t classified = 0;
  for (std::size_t i = FFirst; i < FComponents.size(); ++i) {
    TComponent* c = FComponents[i];
    if (c == nullptr) continue;
    c->FIndex = kept;
    FComponents[kept++] = c;
    if (i < FClassified) classified = kept;
  }
  FComponents.resize(kept);
  FFirst = 0;
  FHoles = 0;
  FClassified = classified;
}

void TComponent::Destroying() {
  if ((FComponentState & csDestroying) != 0) return;
  FComponentState |= csDestroying;
  for (TComponent* c : FComponents)
    if (c != nullptr) c->Destroying();
}

}  // namespace vcl
