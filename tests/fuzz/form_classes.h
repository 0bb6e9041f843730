// The classes the form targets read into: the Kelvara unit's TKelvara, a form that publishes the
// handler its form files name, and a gadget with a published property of every kind the
// framework streams, so that every value kind reaches a property writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvara/kelvara.h"
#include "vcl/class_registry.h"
#include "vcl/component.h"
#include "vcl/filer.h"
#include "vcl/reader.h"
#include "vcl/typinfo.h"

namespace fuzz {

class TFuzzForm : public vcl::TComponent {
 public:
  using TComponent::TComponent;
  static const vcl::TClassInfo& ClassInfo() {
    static const vcl::TClassInfo info{
        vcl::TClassBuilder<TFuzzForm>("TFuzzForm", vcl::TComponent::ClassInfo())
            .PublishedMethod<&TFuzzForm::Kelvara1HardwareInterrupt>("Kelvara1HardwareInterrupt")
            .PublishedMethod<&TFuzzForm::GadgetFired>("GadgetFired")};
    return info;
  }
  void Kelvara1HardwareInterrupt() {}
  void GadgetFired() {}
};

using TFireEvent = vcl::TMethodPointer<>;

class TFuzzGadget : public vcl::TComponent {
 public:
  using TComponent::TComponent;
  static const vcl::TClassInfo& ClassInfo() {
    static const vcl::TClassInfo info{
        vcl::TClassBuilder<TFuzzGadget>("TFuzzGadget", vcl::TComponent::ClassInfo())
            .Property<&TFuzzGadget::FOn, &TFuzzGadget::FOn>("On")
            .Property<&TFuzzGadget::FSmall, &TFuzzGadget::FSmall>("Small")
            .Property<&TFuzzGadget::FByte, &TFuzzGadget::FByte>("AByte")
            .Property<&TFuzzGadget::FWord, &TFuzzGadget::FWord>("AWord")
            .Property<&TFuzzGadget::FLevel, &TFuzzGadget::FLevel>("Level")
            .Default(0)
            .Property<&TFuzzGadget::FMask, &TFuzzGadget::FMask>("Mask")
            .Property<&TFuzzGadget::FHuge, &TFuzzGadget::FHuge>("Huge")
            .Property<&TFuzzGadget::FCaption, &TFuzzGadget::FCaption>("Caption")
            .Property<&TFuzzGadget::FOnFire, &TFuzzGadget::FOnFire>("OnFire")
            .TypeName("TFireEvent")};
    return info;
  }

  bool FOn = false;
  std::int8_t FSmall = 0;
  std::uint8_t FByte = 0;
  std::uint16_t FWord = 0;
  std::int32_t FLevel = 0;
  std::uint32_t FMask = 0;
  std::int64_t FHuge = 0;
  std::string FCaption;
  TFireEvent FOnFire;
  std::vector<std::string> FLines;
  vcl::TBytes FBlob;

 protected:
  // Data besides the published properties: a list of strings and a binary block, as a
  // component's DefineProperties streams them.
  void DefineProperties(vcl::TFiler& filer) override {
    TComponent::DefineProperties(filer);
    filer.DefineProperty(
        "Lines.Strings",
        [this](vcl::TReader& reader) {
          reader.ReadListBegin();
          while (!reader.EndOfList()) FLines.push_back(reader.ReadString());
          reader.ReadListEnd();
        },
        {}, false);
    filer.DefineBinaryProperty(
        "Blob",
        [this](std::span<const std::uint8_t> data) { FBlob.assign(data.begin(), data.end()); }, {},
        false);
  }
};

// Registers the classes above and TKelvara with the class registry.
inline void RegisterFormClasses() {
  vcl::RegisterClass(Kelvara::TKelvara::ClassInfo());
  vcl::RegisterClass(TFuzzForm::ClassInfo());
  vcl::RegisterClass(TFuzzGadget::ClassInfo());
}

}  // namespace fuzz
