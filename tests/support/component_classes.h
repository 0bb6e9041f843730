// SPDX-License-Identifier: MIT
// Component classes of the framework's tests and fuzz targets: a gadget with one property of
// every supported type, whose writers log what they are given to the TTestForm that owns it,
// and a form that publishes methods for its events.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "vcl/class_registry.h"
#include "vcl/component.h"
#include "vcl/typinfo.h"

namespace vcl_test {

using TFireEvent = vcl::TMethodPointer<>;
using TLevelEvent = vcl::TMethodPointer<int>;

// Every gadget alive, to show that failed reads leave none behind.
inline std::atomic<int> liveGadgets{0};

class TGadget : public vcl::TComponent {
 public:
  explicit TGadget(vcl::TComponent* owner) : TComponent(owner) { ++liveGadgets; }
  ~TGadget() override { --liveGadgets; }
  static const vcl::TClassInfo& ClassInfo();

  bool IsOn() const { return FOn; }
  void SetOn(bool value) {
    Log("On=" + std::to_string(value));
    FOn = value;
  }
  void SetLevel(std::int32_t value) {
    Log("Level=" + std::to_string(value));
    FLevel = value;
  }
  void SetMask(std::uint32_t value) {
    Log("Mask=" + std::to_string(value));
    FMask = value;
  }

  bool FOn = false;
  std::int8_t FSmall = 0;
  std::uint16_t FWord = 0;
  std::int32_t FLevel = 0;
  std::uint32_t FMask = 0;
  std::int64_t FHuge = 0;
  std::string FCaption;
  TFireEvent FOnFire;
  TLevelEvent FOnLevel;
  std::vector<std::string>* log = nullptr;  // where writers and Loaded report, if set

 protected:
  void Loaded() override {
    Log("Loaded " + Name() + ((ComponentState() & vcl::csLoading) != 0 ? " loading" : "") +
        ((ComponentState() & vcl::csReading) != 0 ? " reading" : ""));
    TComponent::Loaded();
  }

 private:
  void Log(const std::string& line) {
    if (log == nullptr && Owner() != nullptr) log = OwnerLog();
    if (log != nullptr) {
      std::string state = (ComponentState() & vcl::csReading) != 0 ? " (reading)" : "";
      log->push_back(line + state);
    }
  }
  std::vector<std::string>* OwnerLog() const;
};

// A subclass without a class info of its own: the framework sees a TGadget.
class TPlainGadget : public TGadget {
 public:
  using TGadget::TGadget;
};

// A gadget subclass that adds one property after the inherited ones.
class TBigGadget : public TGadget {
 public:
  using TGadget::TGadget;
  static const vcl::TClassInfo& ClassInfo();
  std::string FLabel;
};

class TTestForm : public vcl::TComponent {
 public:
  using TComponent::TComponent;
  // Held by value: what it owns goes while its members (the log) are still there.
  ~TTestForm() override { DestroyComponents(); }
  static const vcl::TClassInfo& ClassInfo();

  void Fire1() { ++fire1Calls; }
  void Fire2() { ++fire2Calls; }
  void LevelSeen(int level) { lastLevel = level; }

  int fire1Calls = 0;
  int fire2Calls = 0;
  int lastLevel = 0;
  std::vector<std::string> log;
};

inline std::vector<std::string>* TGadget::OwnerLog() const {
  auto* form = dynamic_cast<TTestForm*>(Owner());
  return form == nullptr ? nullptr : &form->log;
}

inline const vcl::TClassInfo& TGadget::ClassInfo() {
  static const vcl::TClassInfo info{
      vcl::TClassBuilder<TGadget>("TGadget", vcl::TComponent::ClassInfo())
          .Property<&TGadget::IsOn, &TGadget::SetOn>("On")
          .Property<&TGadget::FSmall, &TGadget::FSmall>("Small")
          .Property<&TGadget::FWord, &TGadget::FWord>("AWord")
          .Property<&TGadget::FLevel, &TGadget::SetLevel>("Level")
          .Default(3)
          .Property<&TGadget::FMask, &TGadget::SetMask>("Mask")
          .Property<&TGadget::FHuge, &TGadget::FHuge>("Huge")
          .NotStored()
          .Property<&TGadget::FCaption, &TGadget::FCaption>("Caption")
          .Property<&TGadget::FOnFire, &TGadget::FOnFire>("OnFire")
          .TypeName("TFireEvent")
          .Property<&TGadget::FOnLevel, &TGadget::FOnLevel>("OnLevel")
          .TypeName("TLevelEvent")};
  return info;
}

inline const vcl::TClassInfo& TBigGadget::ClassInfo() {
  static const vcl::TClassInfo info{
      vcl::TClassBuilder<TBigGadget>("TBigGadget", TGadget::ClassInfo())
          .Property<&TBigGadget::FLabel, &TBigGadget::FLabel>("Label")};
  return info;
}

inline const vcl::TClassInfo& TTestForm::ClassInfo() {
  static const vcl::TClassInfo info{
      vcl::TClassBuilder<TTestForm>("TTestForm", vcl::TComponent::ClassInfo())
          .PublishedMethod<&TTestForm::Fire1>("Fire1")
          .PublishedMethod<&TTestForm::Fire2>("Fire2")
          .PublishedMethod<&TTestForm::LevelSeen>("LevelSeen")};
  return info;
}

// Known to the framework from the start, as a unit's classes are.
inline const vcl::TClassInfo& TGadgetClass = TGadget::ClassInfo();
inline const vcl::TClassInfo& TBigGadgetClass = TBigGadget::ClassInfo();
inline const vcl::TClassInfo& TTestFormClass = TTestForm::ClassInfo();

// Registers the test classes (again harmlessly).
inline void RegisterTestClasses() {
  vcl::RegisterClass(TGadget::ClassInfo());
  vcl::RegisterClass(TBigGadget::ClassInfo());
  vcl::RegisterClass(TTestForm::ClassInfo());
}

inline std::vector<std::string> PropNames(const vcl::TClassInfo& c) {
  std::vector<std::string> names;
  for (const vcl::TPropInfo* p : c.PropList()) names.push_back(p->Name());
  return names;
}

}  // namespace vcl_test
