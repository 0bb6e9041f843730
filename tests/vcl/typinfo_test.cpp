// SPDX-License-Identifier: MIT
#include "vcl/typinfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/component_classes.h"

namespace {

using namespace vcl_test;
using vcl::EPropertyError;
using vcl::TPropValue;

TEST(PublishedPropertiesTest, ListIsInheritedFirstInDeclarationOrder) {
  EXPECT_EQ(PropNames(vcl::TComponent::ClassInfo()), (std::vector<std::string>{"Name", "Tag"}));
  std::vector<std::string> gadget = {"Name", "Tag",  "On",      "Small",  "AWord",  "Level",
                                     "Mask", "Huge", "Caption", "OnFire", "OnLevel"};
  EXPECT_EQ(PropNames(TGadget::ClassInfo()), gadget);
  gadget.push_back("Label");
  EXPECT_EQ(PropNames(TBigGadget::ClassInfo()), gadget);

  // Lookup ignores case. Name is marked as not stored because a form stream carries it in the
  // object header.
  const vcl::TPropInfo* name = vcl::TComponent::ClassInfo().FindProp("NAME");
  ASSERT_NE(name, nullptr);
  EXPECT_FALSE(name->IsStored());
  const vcl::TPropInfo* tag = TGadget::ClassInfo().FindProp("tag");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Default(), 0);
  // Compared by address: an inherited property found through TGadget still belongs to the class
  // info of TComponent.
  EXPECT_EQ(&tag->DeclaringClass(), &vcl::TComponent::ClassInfo());
  const vcl::TPropInfo* mask = TGadget::ClassInfo().FindProp("Mask");
  EXPECT_EQ(mask->PropType().OrdType, vcl::TOrdType::otULong);
  EXPECT_EQ(mask->PropType().MaxValue, 0xFFFFFFFFll);
  EXPECT_FALSE(mask->Default().has_value());
  EXPECT_EQ(TGadget::ClassInfo().FindProp("OnFire")->PropType().Name, "TFireEvent");
  EXPECT_EQ(TGadget::ClassInfo().FindProp("Missing"), nullptr);
}

// A class of its own, so that its class info is the only one declared for it.
class TTransientGadget : public TGadget {
 public:
  using TGadget::TGadget;
};

TEST(PublishedPropertiesTest, TypeNameOutlivesTheStringItWasGivenIn) {
  // The optional lets the class info be built inside the inner block and still be alive after the
  // string is gone.
  std::optional<vcl::TClassInfo> info;
  {
    std::string name = "TTransientEvent";
    info.emplace(vcl::TClassBuilder<TTransientGadget>("TTransientGadget", TGadget::ClassInfo())
                     .Property<&TGadget::FOnFire, &TGadget::FOnFire>("OnTransient")
                     .TypeName(name));
    // Overwriting the characters before the string is destroyed makes a kept reference show up as
    // a wrong name, without relying on what freed memory happens to contain.
    name.assign(name.size(), 'x');
  }
  const vcl::TPropInfo* prop = info->FindProp("OnTransient");
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(prop->PropType().Name, "TTransientEvent");
  EXPECT_EQ(prop->PropType().Kind, vcl::TTypeKind::tkMethod);
}

TEST(PublishedPropertiesTest, ReadAndWriteByNameRunTheAccessors) {
  TTestForm form(nullptr);
  auto* g = new TGadget(&form);
  vcl::SetOrdProp(*g, "on", 1);
  vcl::SetOrdProp(*g, "Mask", 0xFFFFFFFFll);
  vcl::SetStrProp(*g, "Caption", "port 'A'");
  vcl::SetStrProp(*g, "Name", "Gadget1");
  vcl::SetOrdProp(*g, "Tag", -7);
  // No form is being read here, so the entries lack the "(reading)" mark seen when a stream sets
  // the same properties.
  EXPECT_EQ(form.log, (std::vector<std::string>{"On=1", "Mask=4294967295"}));
  EXPECT_TRUE(g->FOn);
  EXPECT_EQ(vcl::GetOrdProp(*g, "Mask"), 0xFFFFFFFFll);
  EXPECT_EQ(vcl::GetStrProp(*g, "caption"), "port 'A'");
  EXPECT_EQ(g->Name(), "Gadget1");
  EXPECT_EQ(g->Tag(), -7);

  vcl::SetMethodProp(*g, "OnFire", form.MethodAddress("Fire1"));
  g->FOnFire();
  EXPECT_EQ(form.fire1Calls, 1);
  // Two lookups with different spelling give equal methods, since both hold the same code and the
  // same instance.
  EXPECT_EQ(vcl::GetMethodProp(*g, "OnFire"), form.MethodAddress("fire1"));
}

TEST(PublishedPropertiesTest, RefusedValuesLeaveTheWriterUnrun) {
  struct Case {
    const char* property;
    TPropValue value;
  };
  // The numbers lie just outside each range: Small takes -128 to 127, AWord ends at 65535 and Mask
  // at 4294967295. Other entries give a value of the wrong kind, and "9lives" is no identifier
  // because it starts with a digit.
  const Case cases[] = {
      {"Small", std::int64_t{128}},      {"Small", std::int64_t{-129}},
      {"AWord", std::int64_t{65536}},    {"Mask", std::int64_t{-1}},
      {"Mask", std::int64_t{1ll << 32}}, {"On", std::int64_t{2}},
      {"On", std::string("True")},       {"Caption", std::int64_t{1}},
      {"OnFire", std::string("Fire1")},  {"Level", vcl::TMethod{}},
      {"Nonexistent", std::int64_t{0}},  {"Name", std::string("9lives")},
  };
  for (const Case& c : cases) {
    TTestForm form(nullptr);
    auto* g = new TGadget(&form);
    const vcl::TPropInfo* p = vcl::GetPropInfo(*g, c.property);
    // An unknown name has no entry to call, so this case goes through the access by name, which
    // must throw by itself.
    if (p == nullptr) {
      EXPECT_THROW(vcl::SetOrdProp(*g, c.property, 0), EPropertyError);
    } else {
      EXPECT_ANY_THROW(p->SetValue(*g, c.value)) << c.property;
    }
    EXPECT_TRUE(form.log.empty()) << c.property;
    EXPECT_EQ(g->FSmall, 0);
    EXPECT_EQ(g->FMask, 0u);
    EXPECT_EQ(g->Name(), "");
  }
}

TEST(PublishedPropertiesTest, PropertyOfAnotherClassIsRefused) {
  vcl::TComponent plain(nullptr);
  // The accessor of On works on a TGadget, so the entry has to check the object's class before
  // running it on a plain component.
  const vcl::TPropInfo* on = TGadget::ClassInfo().FindProp("On");
  EXPECT_THROW(on->SetValue(plain, std::int64_t{1}), EPropertyError);
  EXPECT_THROW(on->GetValue(plain), EPropertyError);
  EXPECT_THROW(vcl::GetOrdProp(plain, "On"), EPropertyError);
}

TEST(PublishedPropertiesTest, ClassTypeIsTheNearestDeclaredClass) {
  TGadget g(nullptr);
  TPlainGadget plain(nullptr);
  TBigGadget big(nullptr);
  EXPECT_EQ(&g.ClassType(), &TGadget::ClassInfo());
  // TPlainGadget has no class info of its own, so it reports that of its parent.
  EXPECT_EQ(&plain.ClassType(), &TGadget::ClassInfo());
  EXPECT_EQ(big.ClassName(), "TBigGadget");
  EXPECT_TRUE(big.InheritsFrom(TGadget::ClassInfo()));
  EXPECT_FALSE(g.InheritsFrom(TBigGadget::ClassInfo()));
  EXPECT_EQ(vcl::TComponent(nullptr).ClassName(), "TComponent");
}

TEST(PublishedMethodsTest, FoundByNameAndByCodeBoundToTheInstance) {
  TTestForm form(nullptr);
  vcl::TMethod fire2 = form.MethodAddress("FIRE2");
  ASSERT_TRUE(fire2.Assigned());
  EXPECT_EQ(fire2.Data, &form);
  TFireEvent::FromMethod(fire2)();
  EXPECT_EQ(form.fire2Calls, 1);
  EXPECT_EQ(form.fire1Calls, 0);
  // The name comes back as it was declared, although the lookup above used capitals.
  EXPECT_EQ(form.MethodName(fire2.Code), "Fire2");
  EXPECT_EQ(form.MethodName(form.MethodAddress("Fire1").Code), "Fire1");
  EXPECT_FALSE(form.MethodAddress("Fire3").Assigned());
  EXPECT_EQ(form.MethodName(nullptr), "");

  const vcl::TPublishedMethod* level = TTestForm::ClassInfo().FindMethod("LevelSeen");
  ASSERT_NE(level, nullptr);
  // A method holds only untyped pointers, so the recorded signature is what tells a caller which
  // event type may be used to call it.
  EXPECT_EQ(*level->Signature, typeid(TLevelEvent));
  TLevelEvent::FromMethod({level->Code, &form})(42);
  EXPECT_EQ(form.lastLevel, 42);
}

TEST(TypeInfoTest, BooleanNamesBothWays) {
  const vcl::TTypeInfo& b = TGadget::ClassInfo().FindProp("On")->PropType();
  EXPECT_EQ(vcl::GetEnumName(b, 0), "False");
  EXPECT_EQ(vcl::GetEnumName(b, 1), "True");
  // A value out of range gives an empty name, while an unknown name gives no value at all, so it
  // cannot be mistaken for 0, which is False.
  EXPECT_EQ(vcl::GetEnumName(b, 2), "");
  EXPECT_EQ(vcl::GetEnumValue(b, "true"), 1);
  EXPECT_EQ(vcl::GetEnumValue(b, "yes"), std::nullopt);
}

}  // namespace
