// SPDX-License-Identifier: MIT
// The classes the form targets read into: the Kelvara unit's TKelvara, a form that publishes the
// handler its form files name, and the framework tests' gadget (support/component_classes.h,
// a published property of every kind) with a byte property and data besides its published
// properties, so that every value kind reaches a property writer or a DefineProperties reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvara/kelvara.h"
#include "support/component_classes.h"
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

class TFuzzGadget : public vcl_test::TGadget {
 public:
  using TGadget::TGadget;
  static const vcl::TClassInfo& ClassInfo() {
    static const vcl::TClassInfo info{
        vcl::TClassBuilder<TFuzzGadget>("TFuzzGadget", TGadget::ClassInfo())
            .Property<&TFuzzGadget::FByte, &TFuzzGadget::FByte>("AByte")};
    return info;
  }

  std::uint8_t FByte = 0;
  std::vector<std::string> FLines;
  vcl::TBytes FBlob;

 protected:
  // Data besides the published properties: a list of strings and a binary block, as a
  // component's DefineProperties streams them.
  void DefineProperties(vcl::TFiler& filer) override {
    TGadget::DefineProperties(filer);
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
