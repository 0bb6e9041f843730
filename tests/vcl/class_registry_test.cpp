// SPDX-License-Identifier: MIT
#include "vcl/class_registry.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/component_classes.h"
#include "vcl/filer.h"

namespace {

using namespace vcl_test;

// Checks the class registry and the component palette: lookup by name, name clashes, page order,
// the replaceable registration procedure and class infos destroyed while registered. All of these
// are shared between tests, so the fixture resets them around each one. This class declares no
// class info, which lets a test make one for it under a name of its choice.
class Scratch : public vcl::TComponent {
 public:
  using TComponent::TComponent;
};

// Starts every test with an empty registry and the framework's own palette procedure.
class ClassRegistryTest : public ::testing::Test {
 protected:
  ClassRegistryTest() { vcl::ClearRegistry(); }
  ~ClassRegistryTest() override {
    // A procedure set by a test may hold references to that test's locals, which are gone by now,
    // so it must not stay installed.
    vcl::SetRegisterComponentsProc({});
    vcl::ClearRegistry();
  }
};

TEST_F(ClassRegistryTest, FindsRegisteredClassesByName) {
  EXPECT_EQ(vcl::GetClass("TGadget"), nullptr);
  EXPECT_THROW(vcl::FindClass("TGadget"), vcl::EClassNotFound);
  vcl::RegisterClass(TGadget::ClassInfo());
  // Registering the same class info again is accepted and not counted: the single UnRegisterClass
  // below removes it.
  vcl::RegisterClass(TGadget::ClassInfo());
  EXPECT_EQ(&vcl::FindClass("tgadget"), &TGadget::ClassInfo());

  std::unique_ptr<vcl::TComponent> made(vcl::FindClass("TGadget").Create(nullptr));
  EXPECT_NE(dynamic_cast<TGadget*>(made.get()), nullptr);

  vcl::UnRegisterClass(TGadget::ClassInfo());
  EXPECT_EQ(vcl::GetClass("TGadget"), nullptr);
}

TEST_F(ClassRegistryTest, RefusesASecondClassUnderATakenName) {
  vcl::TClassInfo impostor{vcl::TClassBuilder<Scratch>("TGadget", vcl::TComponent::ClassInfo())};
  vcl::RegisterClass(TGadget::ClassInfo());
  EXPECT_THROW(vcl::RegisterClass(impostor), vcl::EFilerError);
  // TTestForm comes first and its name is free, yet it is not registered either: the list goes in
  // whole or not at all.
  EXPECT_THROW(vcl::RegisterComponents("Tests", {&TTestForm::ClassInfo(), &impostor}),
               vcl::EFilerError);
  EXPECT_EQ(&vcl::FindClass("TGadget"), &TGadget::ClassInfo());
  EXPECT_TRUE(vcl::PalettePages().empty());
  EXPECT_EQ(vcl::GetClass("TTestForm"), nullptr);
}

TEST_F(ClassRegistryTest, PaletteKeepsPagesAndClassesInOrder) {
  vcl::RegisterComponents("System", {&TGadget::ClassInfo()});
  vcl::RegisterComponents("Samples", {&TTestForm::ClassInfo()});
  // Page names match in any letter case and TGadget is already there, so page 0 grows from
  // {TGadget} to {TGadget, TBigGadget}.
  vcl::RegisterComponents("system", {&TBigGadget::ClassInfo(), &TGadget::ClassInfo()});
  auto pages = vcl::PalettePages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].Name, "System");
  EXPECT_EQ(pages[0].Classes,
            (std::vector<const vcl::TClassInfo*>{&TGadget::ClassInfo(), &TBigGadget::ClassInfo()}));
  EXPECT_EQ(pages[1].Name, "Samples");
  EXPECT_EQ(&vcl::FindClass("TBigGadget"), &TBigGadget::ClassInfo());
}

TEST_F(ClassRegistryTest, RegisterComponentsGoesThroughTheReplaceableProcedure) {
  std::vector<std::string> calls;
  vcl::SetRegisterComponentsProc(
      [&](std::string_view page, std::span<const vcl::TClassInfo* const> classes) {
        calls.push_back(std::string(page) + ":" + std::to_string(classes.size()));
      });
  vcl::RegisterComponents("System", {&TGadget::ClassInfo()});
  EXPECT_EQ(calls, std::vector<std::string>{"System:1"});
  EXPECT_TRUE(vcl::PalettePages().empty());

  // An empty procedure brings the built-in one back, so the next call fills the palette and calls
  // stays at 1.
  vcl::SetRegisterComponentsProc({});
  vcl::RegisterComponents("System", {&TGadget::ClassInfo()});
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(vcl::PalettePages().size(), 1u);
}

TEST_F(ClassRegistryTest, DestroyedClassInfoLeavesRegistryAndPalette) {
  auto info = std::make_unique<vcl::TClassInfo>(
      vcl::TClassBuilder<Scratch>("TScratch", vcl::TComponent::ClassInfo()));
  vcl::RegisterComponents("Scratch", {info.get()});
  Scratch s(nullptr);
  EXPECT_EQ(s.ClassName(), "TScratch");
  // RegisterComponents was given a bare pointer, so destroying the class info has to take it out
  // of the registry and the palette; its page, left empty, goes too.
  info.reset();
  EXPECT_EQ(vcl::GetClass("TScratch"), nullptr);
  EXPECT_TRUE(vcl::PalettePages().empty());
  EXPECT_EQ(s.ClassName(), "TComponent");
}

TEST_F(ClassRegistryTest, AbstractClassCannotBeCreated) {
  struct Abstract : vcl::TComponent {
    using TComponent::TComponent;
    virtual void Pure() = 0;
  };
  vcl::TClassInfo info{vcl::TClassBuilder<Abstract>("TAbstract", vcl::TComponent::ClassInfo())};
  EXPECT_TRUE(info.IsAbstract());
  EXPECT_THROW(info.Create(nullptr), vcl::EComponentError);
}

}  // namespace
