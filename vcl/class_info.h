// SPDX-License-Identifier: MIT
// The run-time class of a component (TClassInfo): its name, its parent, its virtual
// constructor, its published properties and methods (prop_info.h); and TClassDefinition, what a
// TClassBuilder (class_builder.h) collects and a class info is made from.
//
// The class registry (class_registry.h) holds class infos by name for the form reader; this
// header is what it holds. TComponent::ClassType() is TClassInfo::Of.
//
// A TClassInfo is known to the framework from its construction to its destruction, so that
// TComponent::ClassType() finds the class of any object whose class (or an ancestor) declared
// one; destroying it (a package module being unloaded) also takes the class off the class
// registry and the palette. Class infos are immutable after construction and may be read from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "vcl/method_pointer.h"
#include "vcl/prop_info.h"

namespace vcl {

class TComponent;

// What a TClassBuilder collects; a TClassInfo is made from it.
class TClassDefinition {
 public:
  using Creator = TComponent* (*)(TComponent* owner);
  using InstanceTest = bool (*)(const TComponent& component);

 protected:
  TClassDefinition(std::string_view className, const TClassInfo* parent, const std::type_info& type,
                   Creator creator, InstanceTest isInstance, bool reactsToNotification)
      : FClassName(className),
        FParent(parent),
        FType(&type),
        FCreator(creator),
        FIsInstance(isInstance),
        FReactsToNotification(reactsToNotification) {}

  void AddProperty(TPropInfo prop) { FProperties.push_back(std::move(prop)); }
  void SetLastNotStored();
  void SetLastDefault(std::int64_t value);
  void SetLastTypeName(std::string_view name);
  void AddMethod(TPublishedMethod method) { FMethods.push_back(std::move(method)); }

 private:
  friend class TClassInfo;
  std::string FClassName;
  const TClassInfo* FParent;
  const std::type_info* FType;
  Creator FCreator;
  InstanceTest FIsInstance;
  bool FReactsToNotification;
  std::vector<TPropInfo> FProperties;
  std::vector<TPublishedMethod> FMethods;
};

class TClassInfo {
 public:
  explicit TClassInfo(TClassDefinition definition);
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;
  // Forgets the class: it leaves the class registry and the palette.
  ~TClassInfo();

  const std::string& ClassName() const { return FClassName; }
  const TClassInfo* ClassParent() const { return FParent; }
  // Whether this class is other or derived from it.
  bool InheritsFrom(const TClassInfo& other) const;

  bool IsAbstract() const { return FCreator == nullptr; }
  // Runs the class's virtual constructor. Throws EComponentError for an abstract class.
  TComponent* Create(TComponent* owner) const;

  // Every published property, inherited ones first, in declaration order.
  const std::vector<const TPropInfo*>& PropList() const { return FPropList; }
  // The property named name (letter case ignored), or null.
  const TPropInfo* FindProp(std::string_view name) const;

  // The published method named name (letter case ignored), this class's first, then its
  // ancestors'; null when there is none.
  const TPublishedMethod* FindMethod(std::string_view name) const;
  // The published method with the given code part, or null.
  const TPublishedMethod* FindMethodByCode(TMethod::CodeFn code) const;
  const std::vector<TPublishedMethod>& DeclaredMethods() const { return FMethods; }

  const std::type_info& Type() const { return *FType; }
  bool IsInstance(const TComponent& component) const { return FIsInstance(component); }
  // Whether the class, or an ancestor below TComponent, declares its own Notification: an
  // owner tells only such components (and owners) of insertions and removals. Holds for
  // objects of exactly this class (Type()).
  bool ReactsToNotification() const { return FReactsToNotification; }

  // The class info of component's class, or of its nearest ancestor that declares one. Takes
  // no lock and constant time, whatever the number of classes, once the object's class has been
  // asked about since a class info last came or went (vcl/internal/class_index.h).
  static const TClassInfo& Of(const TComponent& component);

 private:
  std::string FClassName;
  const TClassInfo* FParent;
  const std::type_info* FType;
  TClassDefinition::Creator FCreator;
  TClassDefinition::InstanceTest FIsInstance;
  bool FReactsToNotification;
  std::vector<TPropInfo> FProperties;
  std::vector<TPublishedMethod> FMethods;
  std::vector<const TPropInfo*> FPropList;
};

}  // namespace vcl
