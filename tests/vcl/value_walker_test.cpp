// SPDX-License-Identifier: MIT
// The value decoder and the value walker on their own: the pieces a walk hands to a visitor, in
// order; a walk into the form writer's encoder gives the stream back; malformed values refused
// with the offset where they go wrong.
#include "vcl/value_walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcl/form_text.h"
#include "vcl/text_utils.h"
#include "vcl/value_decoder.h"
#include "vcl/writer.h"

namespace {

using vcl::TBytes;

// A line a piece, as a reader of the walk would want to see it.
class Recorder final : public vcl::TValueVisitor {
 public:
  // Flags and position are recorded even when the stream has no prefix for them; both then show as
  // 0.
  void BeginObject(const vcl::TObjectHeader& h) override {
    Add("object " + h.Name + ": " + h.ClassName + " flags " + std::to_string(h.Flags) +
        " position " + std::to_string(h.ChildPos));
  }
  void EndProperties() override { Add("properties end"); }
  void EndObject() override { Add("end"); }
  void Property(std::string_view name, std::size_t) override { Add(std::string(name) + " ="); }
  void Integer(std::int64_t value) override { Add("integer " + std::to_string(value)); }
  void Literal(vcl::TValueType value) override {
    Add("literal " + vcl::TValueDecoder::ValueTypeName(value));
  }
  // The offset is kept here, unlike in Property and Set, so that one expected line can check the
  // positions a walk reports.
  void Ident(std::string_view ident, std::size_t at) override {
    Add("identifier " + std::string(ident) + " at " + std::to_string(at));
  }
  void String(std::string_view bytes) override { Add("string " + std::string(bytes)); }
  void WideString(std::u16string_view units) override { Add("wide " + vcl::Utf16ToUtf8(units)); }
  void Binary(std::span<const std::uint8_t> data) override {
    Add("binary " + std::to_string(data.size()));
  }
  void Set(std::span<const std::string> elements, std::size_t) override {
    std::string set = "set";
    for (const std::string& e : elements) set += " " + e;
    Add(set);
  }
  void BeginList() override { Add("("); }
  void EndList() override { Add(")"); }
  void BeginCollection() override { Add("<"); }
  // An item's order number is optional, and leaving it out must look different from an order of 0.
  void BeginItem(std::optional<std::int64_t> order) override {
    Add(order ? "item " + std::to_string(*order) : "item");
  }
  void EndItem() override { Add("item end"); }
  void EndCollection() override { Add(">"); }

  std::vector<std::string> lines;

 private:
  void Add(std::string line) { lines.push_back(std::move(line)); }
};

// One form with lists inside lists, a set, binary data, a wide string, literals, a collection and
// a child object. The number -5000000000 needs 64 bits, and #8364 is too large for a byte, which
// makes that string wide.
const char kEveryKind[] = R"(object Form1: TTestForm
  Tag = 70000
  Items = (
    1
    'two'
    (
      three))
  Flags = [akRead, akWrite]
  Data = {00FF}
  Wide = #8364'x'
  On = True
  Event = nil
  Rows = <
    item [4]
      Caption = 'a'
    end
    item
    end>
  inherited Gadget1: TGadget [2]
    Huge = -5000000000
  end
end
)";

TEST(ValueWalkerTest, HandsEveryPieceToTheVisitorInStreamOrder) {
  TBytes stream = vcl::ObjectTextToBinary(kEveryKind);
  vcl::TValueDecoder decoder(stream);
  Recorder recorder;
  vcl::WalkForm(decoder, recorder);
  // The offset 44 is that of the identifier's tag. The signature takes 4 bytes, the header 16, Tag
  // with its four-byte number 9, and the name Items 6, which makes 35. The list tag, the number 1
  // and 'two' add 1, 2 and 5, and the inner list tag 1 more. Properties end before the child
  // begins, so the child's lines stand between "properties end" and the final "end" of the form.
  const std::vector<std::string> expected = {"object Form1: TTestForm flags 0 position 0",
                                             "Tag =",
                                             "integer 70000",
                                             "Items =",
                                             "(",
                                             "integer 1",
                                             "string two",
                                             "(",
                                             "identifier three at 44",
                                             ")",
                                             ")",
                                             "Flags =",
                                             "set akRead akWrite",
                                             "Data =",
                                             "binary 2",
                                             "Wide =",
                                             "wide €x",
                                             "On =",
                                             "literal vaTrue",
                                             "Event =",
                                             "literal vaNil",
                                             "Rows =",
                                             "<",
                                             "item 4",
                                             "Caption =",
                                             "string a",
                                             "item end",
                                             "item",
                                             "item end",
                                             ">",
                                             "properties end",
                                             "object Gadget1: TGadget flags 3 position 2",
                                             "Huge =",
                                             "integer -5000000000",
                                             "properties end",
                                             "end",
                                             "end"};
  EXPECT_EQ(recorder.lines, expected);
  // The walk has to consume the whole stream, including the ends of the last lists.
  EXPECT_TRUE(decoder.AtEnd());
}

TEST(ValueWalkerTest, WalkingAWrittenStreamIntoTheEncoderGivesItBack) {
  TBytes stream = vcl::ObjectTextToBinary(kEveryKind);
  vcl::TValueDecoder decoder(stream);
  // WalkObject starts at an object header, so the signature has to be read and written by hand
  // around it. WalkForm, used in the test above, takes it from the decoder itself.
  decoder.ReadSignature();
  vcl::TWriter writer;
  writer.WriteSignature();
  vcl::TValueEncoder encoder(writer);
  vcl::WalkObject(decoder, encoder);
  EXPECT_EQ(writer.Bytes(), stream);
  EXPECT_TRUE(decoder.AtEnd());
}

TBytes Bytes(std::initializer_list<int> values) {
  TBytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

TEST(ValueWalkerTest, MalformedValuesAreRefusedWhereTheyGoWrong) {
  struct Case {
    TBytes value;
    const char* message;
  };
  // The lists are never closed, so without a depth limit the error would be an unexpected end of
  // the stream instead.
  TBytes deep(70, 0x01);  // lists in lists, deeper than allowed
  // An end of stream is reported where the failing read began, not where the bytes ran out. For
  // 0x03, 0x01 the tag is read and two bytes are wanted from offset 1, so the message says 1. A
  // long string has its length at offsets 1 to 4, so its missing characters are reported at 5. An
  // unsupported tag is reported at the tag itself, which is offset 1 when it is the first element
  // of a list.
  const Case cases[] = {
      {Bytes({}), "Unexpected end of stream at offset 0"},
      {Bytes({0x03, 0x01}), "Unexpected end of stream at offset 1"},  // vaInt16
      {Bytes({0x0C, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), "Unexpected end of stream at offset 5"},
      {Bytes({0x12, 0x02, 0x00, 0x00, 0x00, 'a', 0}), "Unexpected end of stream at offset 5"},
      {Bytes({0x0B, 0x01, 'a'}), "Unexpected end of stream at offset 3"},   // no end
      {Bytes({0x01, 0x02, 0x05}), "Unexpected end of stream at offset 3"},  // no vaNull
      {Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "vaExtended values are not supported at offset 0"},
      {Bytes({0x01, 0x10}), "vaCurrency values are not supported at offset 1"},
      {Bytes({0x00}), "vaNull values are not supported at offset 0"},
      {Bytes({0x0E, 0x02, 0x01, 0x06}), "A list expected, found vaString at offset 3"},
      {Bytes({0x2A}), "value tag 42 values are not supported at offset 0"},
      {deep, "Values nested too deeply at offset 65"},
  };
  for (const Case& c : cases) {
    vcl::TValueDecoder decoder(c.value);
    try {
      // Skipping has to understand a value well enough to find its end, so it meets the same
      // errors as reading does, without needing a visitor.
      decoder.SkipValue();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const vcl::EReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      // Even a length of 2147483647 must not move the position past the data.
      EXPECT_LE(decoder.Position(), c.value.size());
    }
  }
}

TEST(ValueDecoderTest, ARefusedTagLeavesTheDecoderAtIt) {
  const TBytes stream = Bytes({0x13, 1, 0, 0, 0, 0, 0, 0, 0});  // vaInt64 1
  vcl::TValueDecoder decoder(stream);
  // ReadInteger refuses the 64-bit tag although the value 1 would fit. What counts is the tag, not
  // the size of the number.
  EXPECT_THROW(decoder.ReadInteger(), vcl::EReadError);
  EXPECT_THROW(decoder.ReadString(), vcl::EReadError);
  EXPECT_THROW(decoder.ReadIdent(), vcl::EReadError);
  EXPECT_THROW(decoder.ReadBoolean(), vcl::EReadError);
  EXPECT_THROW(decoder.ReadSet(), vcl::EReadError);
  // A failed read does not consume the tag, so a caller can try another kind of value at the same
  // place, as the ReadInt64 below does.
  EXPECT_EQ(decoder.Position(), 0u);
  EXPECT_EQ(decoder.ReadInt64(), 1);
  EXPECT_TRUE(decoder.AtEnd());
}

}  // namespace
