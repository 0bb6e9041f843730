/*
 * Flattens a binary form stream into a list of text tokens, so that two streams can be compared as
 * plain vectors. One recursive walk pulls everything from a single reader and appends tokens in
 * stream order: an object emits its header, then its properties, then its child objects. Nesting
 * shows only through closing tokens, so each branch must consume exactly its own bytes and
 * terminator, or everything after it is misread.
 */
#include "form_meaning.h"

#include "vcl/reader.h"

namespace fuzz {
namespace {

using vcl::TReader;
using vcl::TValueType;

// Names and strings can hold spaces or any other byte; in hex they cannot be confused with the
// spaces and words of a token.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    // A negative char would shift to a negative index into kDigits; as unsigned, byte 0xC3 gives
    // "c3".
    const auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

class MeaningWalker {
 public:
  explicit MeaningWalker(std::span<const std::uint8_t> stream) : reader_(stream) {}

  // Works once per walker, since it consumes the reader and moves the tokens out. Class "A", name
  // "B", property "C" holding 5 gives "object class 41 name 42", "property 43", "integer 5",
  // "end".
  std::vector<std::string> Walk() {
    reader_.ReadSignature();
    Object(0);
    if (!reader_.AtEnd()) reader_.Error("Bytes after the root object");
    return std::move(tokens_);
  }

 private:
  void Object(int depth) {
    if (depth > TReader::kMaxNesting) reader_.Error("Objects nested too deeply");
    std::string prefix = "object";
    if (!reader_.AtEnd() && (reader_.NextValue() >= TValueType{0xF0})) {
      const std::uint8_t flagsByte = reader_.ReadByte();
      prefix += " flags " + std::to_string(flagsByte);
      if ((flagsByte & vcl::ffChildPos) != 0) {
        prefix += " position " + std::to_string(reader_.ReadInt64());
      }
    }
    const std::string className = reader_.ReadStr();
    const std::string objectName = reader_.ReadStr();
    tokens_.push_back(prefix + " class " + Hex(className) + " name " + Hex(objectName));
    // Two lists follow the names, each with its own terminator: Properties consumes the first, the
    // children's loop ends at the second.
    Properties(depth);
    while (!reader_.EndOfList()) Object(depth + 1);
    reader_.ReadListEnd();
    tokens_.push_back("end");
  }

  // Name and value pairs up to a null tag.
  void Properties(int depth) {
    while (!reader_.EndOfList()) {
      tokens_.push_back("property " + Hex(reader_.ReadStr()));
      Value(depth + 1);
    }
    reader_.ReadListEnd();
  }

  void Value(int depth) {
    if (depth > TReader::kMaxNesting) reader_.Error("Values nested too deeply");
    // This only peeks at the tag: branches that call ReadValue consume it themselves, the others
    // leave it to the typed read.
    const TValueType v = reader_.NextValue();
    switch (v) {
      case TValueType::vaList:
        reader_.ReadValue();
        tokens_.push_back("(");
        while (!reader_.EndOfList()) Value(depth + 1);
        reader_.ReadListEnd();
        tokens_.push_back(")");
        return;
      case TValueType::vaInt8:
      case TValueType::vaInt16:
      case TValueType::vaInt32:
      case TValueType::vaInt64:
        tokens_.push_back("integer " + std::to_string(reader_.ReadInt64()));
        return;
      case TValueType::vaIdent:
        reader_.ReadValue();
        tokens_.push_back("identifier " + Hex(reader_.ReadStr()));
        return;
      case TValueType::vaFalse:
      case TValueType::vaTrue:
      case TValueType::vaNil:
        reader_.ReadValue();
        tokens_.push_back("literal " + reader_.ValueTypeName(v));
        return;
      case TValueType::vaString:
      case TValueType::vaLString:
      case TValueType::vaUTF8String:
      case TValueType::vaWString:
      case TValueType::vaUString:
        tokens_.push_back("string " + Hex(reader_.ReadString()));
        return;
      case TValueType::vaBinary: {
        const vcl::TBytes data = reader_.ReadBinary();
        tokens_.push_back("binary " + Hex(std::string(data.begin(), data.end())));
        return;
      }
      case TValueType::vaSet: {
        std::string set = "set";
        // Elements keep their stream order, so the same set written in another order gives a
        // different token.
        for (const std::string& name : reader_.ReadSet()) set += " " + Hex(name);
        tokens_.push_back(set);
        return;
      }
      case TValueType::vaCollection:
        reader_.ReadValue();
        tokens_.push_back("<");
        while (!reader_.EndOfList()) {
          std::string item = "item";
          const TValueType next = reader_.NextValue();
          if (next == TValueType::vaInt8 || next == TValueType::vaInt16 ||
              next == TValueType::vaInt32 || next == TValueType::vaInt64) {
            item += " " + std::to_string(reader_.ReadInt64());
          }
          tokens_.push_back(item);
          reader_.ReadListBegin();
          // Properties also consumes the terminator of the list opened just above.
          Properties(depth + 1);
        }
        reader_.ReadListEnd();
        tokens_.push_back(">");
        return;
      default:
        reader_.Error(reader_.ValueTypeName(v) + " values have no meaning here");
    }
  }

  TReader reader_;
  std::vector<std::string> tokens_;
};

}  // namespace

std::vector<std::string> FormMeaning(std::span<const std::uint8_t> stream) {
  return MeaningWalker(stream).Walk();
}

}  // namespace fuzz
