// SPDX-License-Identifier: MIT
// Binary to text to binary as a property: a binary form stream that converts to text must
// convert back, to a stream that means the same, and that second stream must be a fixed point
// of the round trip, byte for byte. A stream that cannot be spelled as text must be refused with
// the framework's error instead.
//
// Two streams mean the same when the value walker (vcl/value_walker.h) finds in them the same
// objects (flags prefix, child position, class and object names, in order), the same properties
// in the same order, and the same values, where a value is compared as a component would
// receive it: an integer by its number whatever its tag, a string by the bytes
// TValueDecoder::ReadString gives (a wide string as its UTF-8), an identifier by its exact
// spelling, and False, True and nil as themselves (not as the identifiers that spell them).
// These are the only tag changes the converter is allowed.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vcl/filer.h"
#include "vcl/form_text.h"
#include "vcl/text_utils.h"
#include "vcl/value_walker.h"

namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

// One token per object, property, value and bracket.
class MeaningVisitor final : public vcl::TValueVisitor {
 public:
  std::vector<std::string> Take() { return std::move(tokens_); }

  void BeginObject(const vcl::TObjectHeader& h) override {
    std::string token = "object";
    if (h.Prefixed) token += " flags " + std::to_string(h.Flags);
    if ((h.Flags & vcl::ffChildPos) != 0) token += " position " + std::to_string(h.ChildPos);
    tokens_.push_back(token + " class " + Hex(h.ClassName) + " name " + Hex(h.Name));
  }
  void EndObject() override { tokens_.push_back("end"); }
  void Property(std::string_view name, std::size_t) override {
    tokens_.push_back("property " + Hex(name));
  }
  void Integer(std::int64_t value) override {
    tokens_.push_back("integer " + std::to_string(value));
  }
  void Literal(vcl::TValueType value) override {
    tokens_.push_back("literal " + vcl::TValueDecoder::ValueTypeName(value));
  }
  void Ident(std::string_view ident, std::size_t) override {
    tokens_.push_back("identifier " + Hex(ident));
  }
  void String(std::string_view bytes) override { tokens_.push_back("string " + Hex(bytes)); }
  void WideString(std::u16string_view units) override {
    tokens_.push_back("string " + Hex(vcl::Utf16ToUtf8(units)));
  }
  void Binary(std::span<const std::uint8_t> data) override {
    tokens_.push_back(
        "binary " + Hex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
  }
  void Set(std::span<const std::string> elements, std::size_t) override {
    std::string set = "set";
    for (const std::string& name : elements) set += " " + Hex(name);
    tokens_.push_back(set);
  }
  void BeginList() override { tokens_.push_back("("); }
  void EndList() override { tokens_.push_back(")"); }
  void BeginCollection() override { tokens_.push_back("<"); }
  void BeginItem(std::optional<std::int64_t> order) override {
    tokens_.push_back(order ? "item " + std::to_string(*order) : "item");
  }
  void EndItem() override { tokens_.push_back("item end"); }
  void EndCollection() override { tokens_.push_back(">"); }

 private:
  std::vector<std::string> tokens_;
};

std::vector<std::string> Meaning(std::span<const std::uint8_t> stream) {
  vcl::TValueDecoder decoder(stream);
  MeaningVisitor meaning;
  vcl::WalkForm(decoder, meaning);
  return meaning.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> stream(data, size);
  std::string text;
  try {
    text = vcl::ObjectBinaryToText(stream);
  } catch (const vcl::EFilerError&) {
    return 0;  // refused with a clear error
  }
  std::vector<std::string> meaning;
  try {
    meaning = Meaning(stream);
  } catch (const vcl::EFilerError&) {
    FUZZ_CHECK(false, "the converter took a stream the value grammar does not accept");
  }
  vcl::TBytes back;
  try {
    back = vcl::ObjectTextToBinary(text);
  } catch (const vcl::EFilerError&) {
    FUZZ_CHECK(false, "the text a binary form converted to does not convert back");
  }
  FUZZ_CHECK(Meaning(back) == meaning, "binary to text to binary changed what the form means");
  const std::string textAgain = vcl::ObjectBinaryToText(back);
  FUZZ_CHECK(textAgain == text, "the round trip's stream converts to other text");
  FUZZ_CHECK(vcl::ObjectTextToBinary(textAgain) == back,
             "the round trip's stream is not stable under a second round trip");
  return 0;
}
