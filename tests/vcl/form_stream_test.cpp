// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>

#include "support/component_classes.h"
#include "vcl/form_file.h"
#include "vcl/form_text.h"
#include "vcl/reader.h"
#include "vcl/writer.h"

namespace {

using namespace vcl_test;
using vcl::TBytes;

// Pairs registration with a leak check. The constructor registers the test classes so that streams
// can name them, and the destructor expects the count of live gadgets to be back at zero, so a
// test that makes a read fail also proves that the half-built gadgets were destroyed.
class FormStreamTest : public ::testing::Test {
 protected:
  FormStreamTest() { RegisterTestClasses(); }
  // Runs after the test body's locals have been destroyed, so gadgets owned by a form in the body
  // no longer count here.
  ~FormStreamTest() override { EXPECT_EQ(liveGadgets.load(), 0); }

  // Passing nullptr makes the reader create the root, and the caller owns the result. The check is
  // EXPECT rather than ASSERT because ASSERT can only return from a void function.
  static std::unique_ptr<TTestForm> ReadText(std::string_view text) {
    auto* root = vcl::ReadForm(text, nullptr);
    auto* form = dynamic_cast<TTestForm*>(root);
    EXPECT_NE(form, nullptr);
    return std::unique_ptr<TTestForm>(form);
  }
};

// Takes ints so that character literals and values above 127, such as 0xFE, can stand in one list
// without a narrowing error.
TBytes Bytes(std::initializer_list<int> values) {
  TBytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

// Writes a one-byte length and then the characters, so "On" becomes 2, 'O', 'n'. The text must be
// at most 255 characters long, since a greater length would be cut to its low byte.
void AppendStr(TBytes& b, std::string_view s) {
  b.push_back(static_cast<std::uint8_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

TEST_F(FormStreamTest, WriterUsesTheSmallestTagsAndLeavesOutDefaults) {
  TTestForm form(nullptr);
  form.SetName("Form1");
  auto* g = new TGadget(&form);
  g->SetName("G");
  g->FOn = true;
  g->FSmall = -2;
  g->FWord = 65535;        // needs vaInt32
  g->FLevel = 3;           // the default: left out
  g->FMask = 0xFFFFFFFFu;  // travels as -1
  g->FHuge = 1;            // not stored
  g->FOnFire = TFireEvent::Bind<&TTestForm::Fire2>(&form);

  TBytes expected = Bytes({'T', 'P', 'F', '0'});
  AppendStr(expected, "TTestForm");
  AppendStr(expected, "Form1");
  // Ends the root's empty property list; the child objects follow directly.
  expected.push_back(0);
  AppendStr(expected, "TGadget");
  AppendStr(expected, "G");
  AppendStr(expected, "On");
  // The tag alone carries True, so no value bytes follow it.
  expected.push_back(0x09);
  AppendStr(expected, "Small");
  // Tag 0x02 is followed by one signed byte, and -2 is 0xFE in two's complement.
  expected.insert(expected.end(), {0x02, 0xFE});
  AppendStr(expected, "AWord");
  // 65535 exceeds the largest signed 16-bit value, 32767, so it takes four bytes, lowest first: FF
  // FF 00 00.
  expected.insert(expected.end(), {0x04, 0xFF, 0xFF, 0x00, 0x00});
  AppendStr(expected, "Mask");
  // As an unsigned number the mask would not fit a signed 32-bit value; taken as -1 it needs the
  // single byte 0xFF.
  expected.insert(expected.end(), {0x02, 0xFF});
  AppendStr(expected, "OnFire");
  // An event travels as the name of the root's method, not as an address.
  expected.push_back(0x07);
  AppendStr(expected, "Fire2");
  // The three zeros end, in order, G's properties, G's child list and the root's child list.
  expected.insert(expected.end(), {0, 0, 0});
  EXPECT_EQ(vcl::WriteForm(form), expected);
}

TEST_F(FormStreamTest, ReadingAppliesPropertiesInStreamOrderThenLoadsRootFirst) {
  auto form = ReadText(R"(object Form1: TTestForm
  Tag = 9
  object A: TGadget
    Mask = 4294967295
    On = True
    Level = -70000
  end
  object B: TBigGadget
    Label = 'big'
    On = False
  end
end
)");
  // Mask comes before On in the text, the reverse of the writer's order, so the log shows that the
  // setters follow the stream. Both Loaded calls come after the last property of B: a component
  // can count on its later siblings being filled in by then.
  EXPECT_EQ(form->log, (std::vector<std::string>{"Mask=4294967295 (reading)", "On=1 (reading)",
                                                 "Level=-70000 (reading)", "On=0 (reading)",
                                                 "Loaded A loading", "Loaded B loading"}));
  EXPECT_EQ(form->Name(), "Form1");
  EXPECT_EQ(form->Tag(), 9);
  // The reading and loading marks seen in the log must be cleared once the read is done.
  EXPECT_EQ(form->ComponentState(), 0u);
  ASSERT_EQ(form->ComponentCount(), 2);
  auto* b = dynamic_cast<TBigGadget*>(form->Components(1));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->FLabel, "big");
  EXPECT_EQ(b->Owner(), form.get());
  EXPECT_EQ(b->ComponentState(), 0u);
}

TEST_F(FormStreamTest, WriteThenReadGivesTheSameComponentsAndBytes) {
  TTestForm form(nullptr);
  form.SetName("Form1");
  auto* g = new TGadget(&form);
  g->SetName("Gadget1");
  // 306 characters, more than a one-byte length can count, so the caption needs the longer string
  // form.
  g->FCaption = std::string(300, 'x') + "\t'end'";
  g->FHuge = 7;
  // Differs from the default of 3, so it has to be written.
  g->FLevel = -1;
  // Packs two 16-bit halves, 24 above 16, which makes 1572880.
  g->SetDesignInfo((24 << 16) | 16);
  auto* big = new TBigGadget(&form);
  big->SetName("Big");
  big->FLabel = "label";
  big->FOnLevel = TLevelEvent::Bind<&TTestForm::LevelSeen>(&form);
  TBytes first = vcl::WriteForm(form);

  std::unique_ptr<vcl::TComponent> copy(vcl::ReadForm(first, nullptr));
  auto* again = dynamic_cast<TTestForm*>(copy.get());
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->ComponentCount(), 2);
  auto* g2 = dynamic_cast<TGadget*>(again->Components(0));
  EXPECT_EQ(g2->FCaption, g->FCaption);
  EXPECT_EQ(g2->FLevel, -1);
  EXPECT_EQ(g2->FHuge, 0);  // not stored
  EXPECT_EQ(g2->DesignInfo(), (24 << 16) | 16);
  // Comparing bytes also covers what is not checked one by one, such as Big's label and its event.
  // That event can only be written again if it was bound to a method the new root can name.
  EXPECT_EQ(vcl::WriteForm(*again), first);
}

TEST_F(FormStreamTest, EventRoundTripsThroughTheRootsPublishedMethod) {
  TTestForm form(nullptr);
  form.SetName("Form1");
  auto* g = new TGadget(&form);
  g->SetName("G");
  g->FOnFire = TFireEvent::Bind<&TTestForm::Fire1>(&form);
  std::string text = vcl::WriteFormText(form);
  EXPECT_NE(text.find("    OnFire = Fire1\n"), std::string::npos) << text;

  auto loaded = ReadText(text);
  auto* g2 = dynamic_cast<TGadget*>(loaded->Components(0));
  ASSERT_TRUE(g2->FOnFire.Assigned());
  // The receiver is the newly read form, not the one that was written, so firing the event below
  // counts on the copy alone.
  EXPECT_EQ(g2->FOnFire.Data, loaded.get());
  g2->FOnFire();
  EXPECT_EQ(loaded->fire1Calls, 1);
  EXPECT_EQ(form.fire1Calls, 0);
}

TEST_F(FormStreamTest, EventsTheRootCannotNameAreErrors) {
  TTestForm other(nullptr);
  TTestForm form(nullptr);
  auto* g = new TGadget(&form);
  struct Stranger {
    void Hit() {}
  } stranger;
  // The receiver is not the root, so there is no published method name to write.
  g->FOnFire = TFireEvent::Bind<&Stranger::Hit>(&stranger);
  EXPECT_THROW(vcl::WriteForm(form), vcl::EWriteError);

  const char* unknown = "object F: TTestForm\n object G: TGadget\n  OnFire = Fire9\n end\nend\n";
  EXPECT_THROW(vcl::ReadForm(unknown, nullptr), vcl::EReadError);
  // LevelSeen is a method of the form, but it serves a different event type. Finding the name is
  // not enough; the signature has to match too.
  const char* misfit = "object F: TTestForm\n object G: TGadget\n  OnFire = LevelSeen\n end\nend\n";
  EXPECT_THROW(vcl::ReadForm(misfit, nullptr), vcl::EReadError);

  // A design tool can supply methods the root does not publish.
  int calls = 0;
  // Returning false declines a name, and returning true means m has been filled in. The text is
  // the same one that failed above without this function.
  auto find = [&](std::string_view name, const vcl::TTypeInfo&, vcl::TMethod& m) {
    if (name != "Fire9") return false;
    // The code part receives the data part as its argument, so firing the event increments calls
    // through the void pointer.
    m = TFireEvent{[](void* counter) { ++*static_cast<int*>(counter); }, &calls}.ToMethod();
    return true;
  };
  std::unique_ptr<vcl::TComponent> root(vcl::ReadForm(unknown, nullptr, find));
  dynamic_cast<TGadget*>(root->Components(0))->FOnFire();
  EXPECT_EQ(calls, 1);
}

TEST_F(FormStreamTest, GivenRootIsFilledWhateverClassTheStreamNames) {
  TTestForm form(nullptr);
  // The form passed in is a TTestForm, and the stream's class name TForm7 does not stop it from
  // being filled. Its name and properties still come from the stream.
  vcl::ReadForm("object Form7: TForm7\n  Tag = 3\n  object G: TGadget\n  end\nend\n", &form);
  EXPECT_EQ(form.Name(), "Form7");
  EXPECT_EQ(form.Tag(), 3);
  EXPECT_EQ(form.ComponentCount(), 1);
}

TEST_F(FormStreamTest, ResourceWrappedFormReadsLikeTheBareStream) {
  TTestForm form(nullptr);
  form.SetName("Form1");
  new TGadget(&form);
  TBytes stream = vcl::WriteForm(form);
  TBytes wrapped = vcl::WrapFormResource(stream, "TTESTFORM");
  EXPECT_EQ(vcl::DetectFormFormat(wrapped), vcl::TFormFormat::Resource);
  EXPECT_EQ(vcl::FormStream(wrapped), stream);
  // With one byte missing, the wrapper holds less than the whole stream. That must be an error,
  // not a shorter stream handed back.
  wrapped.pop_back();
  EXPECT_THROW(vcl::FormStream(wrapped), vcl::EReadError);
}

// A valid form whose every proper prefix is a truncated stream.
const char kValidForm[] = R"(object Form1: TTestForm
  Tag = 70000
  object A: TGadget
    On = True
    Caption = 'abc'
    Mask = 5
    OnFire = Fire1
  end
end
)";

TEST_F(FormStreamTest, TruncatedStreamsFailCleanlyAtEveryLength) {
  TBytes stream = vcl::ObjectTextToBinary(kValidForm);
  // Starts at the empty stream and stops one byte short of the full one, which would read without
  // error.
  for (std::size_t n = 0; n < stream.size(); ++n) {
    TBytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
    vcl::TReader reader(cut);
    EXPECT_THROW(reader.ReadRootComponent(nullptr), vcl::EReadError) << "length " << n;
  }
  TTestForm given(nullptr);
  // The last three bytes are the zeros that end A's properties, A's children and the root's
  // children. Without them the cut falls after A has been created and given its properties, so the
  // reader must take A out of the caller's form again.
  TBytes cut(stream.begin(), stream.end() - 3);  // inside the child's end
  vcl::TReader reader(cut);
  EXPECT_THROW(reader.ReadRootComponent(&given), vcl::EReadError);
  EXPECT_EQ(given.ComponentCount(), 0);
  EXPECT_EQ(given.ComponentState(), 0u);
}

TEST_F(FormStreamTest, MalformedFormsGiveErrorsNamingWhatAndWhere) {
  struct Case {
    const char* text;
    const char* message;  // a part of the error message
  };
  // The paths in the messages run from the root down, as in F.G.Colour. 4294967296 is one more
  // than the largest 32-bit mask, and G and g clash because names ignore letter case.
  const Case cases[] = {
      {"object F: TNoSuchForm\nend\n", "Class TNoSuchForm not found"},
      {"object F: TTestForm\n object G: TNoSuchGadget\n end\nend\n", "TNoSuchGadget not found"},
      {"object F: TTestForm\n object G: TGadget\n  Colour = 3\n end\nend\n", "F.G.Colour"},
      {"object F: TTestForm\n object G: TGadget\n  On = 1\n end\nend\n", "Boolean"},
      {"object F: TTestForm\n object G: TGadget\n  On = Maybe\n end\nend\n", "Maybe"},
      {"object F: TTestForm\n object G: TGadget\n  Small = 300\n end\nend\n", "out of range"},
      {"object F: TTestForm\n object G: TGadget\n  Mask = 4294967296\n end\nend\n", "out of range"},
      {"object F: TTestForm\n object G: TGadget\n  Caption = 12\n end\nend\n", "string"},
      {"object F: TTestForm\n object G: TGadget\n  Left = 'x'\n end\nend\n", "F.G.Left"},
      {"object F: TTestForm\n object G: TGadget\n end\n object g: TGadget\n end\nend\n",
       "already exists"},
      {"object F: TTestForm\n inherited G: TGadget\n end\nend\n", "Inherited component G"},
  };
  for (const Case& c : cases) {
    try {
      // Holds the result so that a form read by mistake is destroyed and does not also upset the
      // fixture's gadget count.
      std::unique_ptr<vcl::TComponent> root(vcl::ReadForm(c.text, nullptr));
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const vcl::EFilerError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what() << " for " << c.text;
      EXPECT_NE(std::string(e.what()).find("offset"), std::string::npos) << e.what();
    }
  }
}

TEST_F(FormStreamTest, MalformedBinaryStreamsAreRefused) {
  TBytes good = vcl::ObjectTextToBinary("object F: TTestForm\nend\n");
  auto with = [&](std::initializer_list<int> tail) {
    // The stream of an empty form ends with two zeros, one for its properties and one for its
    // children. Dropping both lets each tail start where a property name is expected.
    TBytes b(good.begin(), good.end() - 2);  // up to the root's properties
    for (int v : tail) b.push_back(static_cast<std::uint8_t>(v));
    return b;
  };
  // Apart from the first and the last, the tails bring their own closing zeros, so the fault lies
  // in the value or in what is left over. The string length FF FF FF 7F is 2147483647, and the
  // float has ten value bytes before its two closing zeros.
  const TBytes cases[] = {
      Bytes({'T', 'P', 'F', '1', 0, 0, 0}),
      with({0, 0, 0}),                       // trailing bytes
      with({3, 'T', 'a', 'g', 0x09, 0, 0}),  // Tag = True
      with(
          {3, 'T', 'a', 'g', 0x0C, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}),  // string longer than the stream
      with({3, 'T', 'a', 'g', 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),  // a float
      with({0, 0x20}),  // an unnamed object's class name cut short
  };
  for (const TBytes& b : cases) EXPECT_THROW(vcl::ReadForm(b, nullptr), vcl::EFilerError);
}

TEST_F(FormStreamTest, DeepNestingIsRefusedNotRecursedInto) {
  std::string text = "object F: TTestForm\n";
  // The ends come only after all the objects are opened, so each gadget lies inside the one before
  // it.
  for (int i = 0; i < 200; ++i) text += "object G" + std::to_string(i) + ": TGadget\n";
  for (int i = 0; i < 200; ++i) text += "end\n";
  text += "end\n";
  EXPECT_THROW(vcl::ObjectTextToBinary(text), vcl::EParserError);

  // The same nesting made by hand in binary.
  TBytes b = Bytes({'T', 'P', 'F', '0'});
  AppendStr(b, "TTestForm");
  AppendStr(b, "F");
  b.push_back(0);
  for (int i = 0; i < 200; ++i) {
    AppendStr(b, "TGadget");
    AppendStr(b, "G" + std::to_string(i));
    b.push_back(0);
  }
  // One zero for each of the 200 gadgets' child lists and one for the root's. The stream is
  // complete, which leaves depth as the reason to refuse it.
  b.insert(b.end(), 201, 0);
  EXPECT_THROW(vcl::ReadForm(b, nullptr), vcl::EReadError);
  EXPECT_THROW(vcl::ObjectBinaryToText(b), vcl::EReadError);
}

}  // namespace

namespace {

TEST(FormFileTest, ReadingAFormFileStopsAtTheCapWithAClearError) {
  // A real form reads whole.
  std::string path = std::string(KELVARA_VCL_TEST_DATA) + "/kelvara_form.bin";
  vcl::TBytes bytes = vcl::ReadFormFile(path);
  // More than the four bytes of the signature, so there is content after it.
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(vcl::DetectFormFormat(bytes), vcl::TFormFormat::Binary);
  // An endless source is refused at the cap, naming the file.
  try {
    // The device has no end and no useful size to ask for beforehand, so the cap has to hold while
    // bytes are being read.
    vcl::ReadFormFile("/dev/zero");
    FAIL() << "/dev/zero read";
  } catch (const vcl::EReadError& e) {
    EXPECT_EQ(std::string(e.what()), "'/dev/zero' is not a form file: larger than 64 MiB");
  }
  EXPECT_THROW(vcl::ReadFormFile("/nonexistent/form.dfm"), vcl::EReadError);
}

}  // namespace
