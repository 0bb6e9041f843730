#include "vcl/component.h"

#include <algorithm>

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
  Destroying();
  // Owned components go last first, each leaving the list as it is destroyed.
  FDestroyingChildren = true;
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    FComponents.pop_back();
    child->FOwner = nullptr;
    delete child;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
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
  return FComponents[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents) {
    if (SameText(c->FName, name)) return c;
  }
  return nullptr;
}

bool TComponent::IsValidIdent(std::string_view text) {
  return vcl::IsValidIdent(text);
}

void TComponent::SetName(const std::string& NewName) {
  if (NewName == FName) return;
  if (!NewName.empty() && !IsValidIdent(NewName)) {
    throw EComponentError("'" + NewName + "' is not a valid component name");
  }
  if (FOwner != nullptr && !NewName.empty()) {
    TComponent* other = FOwner->FindComponent(NewName);
    if (other != nullptr && other != this) {
      throw EComponentError("A component named " + NewName + " already exists");
    }
  }
  FName = NewName;
}

void TComponent::SetDesigning(bool Value) {
  if (Value) {
    FComponentState |= csDesigning;
  } else {
    FComponentState &= ~static_cast<TComponentState>(csDesigning);
  }
  for (TComponent* c : FComponents) c->SetDesigning(Value);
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
  // A copy: a component told of a removal may remove others.
  std::vector<TComponent*> owned = FComponents;
  for (TComponent* c : owned) c->Notification(AComponent, Operation);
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
  FComponents.push_back(component);
  component->FOwner = this;
  if ((FComponentState & csDesigning) != 0) component->SetDesigning(true);
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (FDestroyingChildren) return;
  Notification(component, TOperation::opRemove);
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it != FComponents.end()) FComponents.erase(it);
  component->FOwner = nullptr;
}

void TComponent::Destroying() {
  if ((FComponentState & csDestroying) != 0) return;
  FComponentState |= csDestroying;
  for (TComponent* c : FComponents) c->Destroying();
}

}  // namespace vcl
