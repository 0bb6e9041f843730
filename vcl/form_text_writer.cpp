// SPDX-License-Identifier: MIT
// Binary to text: a visitor of the value walker that writes the text form.
#include <cstdint>
#include <string>

#include "vcl/form_text.h"
#include "vcl/text_utils.h"
#include "vcl/value_walker.h"

namespace vcl {
namespace {

constexpr std::size_t kBinaryBytesPerLine = 32;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kIndentStep = 2;

// An identifier with '.'-joined parts (Lines.Strings), as the text form spells names.
bool IsDottedIdent(std::string_view text) {
  for (;;) {
    std::size_t dot = text.find('.');
    if (!IsValidIdent(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// A property name the text form can spell: not a word that starts or ends an object.
bool IsTextPropertyName(std::string_view name) {
  std::string_view first = name.substr(0, name.find('.'));
  for (std::string_view keyword : {"end", "object", "inherited", "inline"}) {
    if (SameText(first, keyword)) return false;
  }
  return IsDottedIdent(name);
}

std::string Shown(std::string_view text) {
  std::string shown;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      shown += c;
    } else {
      shown += "#" + std::to_string(u);
    }
  }
  return "'" + shown + "'";
}

class TextWriter final : public TValueVisitor {
 public:
  std::string Take() { return std::move(out_); }

  void BeginObject(const TObjectHeader& h) override {
    if (h.Prefixed && h.Flags == 0) Refuse(h.At, "an object flags prefix without flags");
    if ((h.Flags & ~(ffInherited | ffChildPos | ffInline)) != 0) {
      Refuse(h.At, "object flags " + std::to_string(h.Flags) +
                       ", beyond inherited, inline and a position");
    }
    if ((h.Flags & ffInherited) != 0 && (h.Flags & ffInline) != 0) {
      Refuse(h.At, "an object both inherited and inline");
    }
    if (!IsValidIdent(h.ClassName)) Refuse(h.ClassNameAt, "the class name " + Shown(h.ClassName));
    if (!h.Name.empty() && !IsValidIdent(h.Name)) {
      Refuse(h.NameAt, "the object name " + Shown(h.Name));
    }
    int indent = frames_.empty() ? 0 : frames_.back().indent + kIndentStep;
    Indent(indent);
    out_ += (h.Flags & ffInherited) != 0 ? "inherited "
            : (h.Flags & ffInline) != 0  ? "inline "
                                         : "object ";
    if (!h.Name.empty()) out_ += h.Name + ": ";
    out_ += h.ClassName;
    if ((h.Flags & ffChildPos) != 0) out_ += " [" + std::to_string(h.ChildPos) + "]";
    out_ += '\n';
    frames_.push_back({Frame::Object, indent});
  }
  void EndObject() override {
    Indent(frames_.back().indent);
    frames_.pop_back();
    out_ += "end\n";
  }

  // An object's properties go one a line, an item's on lines of their own after "item".
  void Property(std::string_view name, std::size_t at) override {
    if (!IsTextPropertyName(name)) Refuse(at, "the property name " + Shown(name));
    const Frame& frame = frames_.back();
    valueIndent_ = frame.indent + kIndentStep;
    if (frame.kind == Frame::Object) {
      Indent(valueIndent_);
    } else {
      NewLine(valueIndent_);
    }
    out_ += std::string(name) + " = ";
  }

  void Integer(std::int64_t value) override {
    StartValue();
    out_ += std::to_string(value);
    EndValue();
  }
  void Literal(TValueType value) override {
    StartValue();
    out_ += value == TValueType::vaFalse ? "False" : value == TValueType::vaTrue ? "True" : "nil";
    EndValue();
  }
  void Ident(std::string_view ident, std::size_t at) override {
    if (!IsDottedIdent(ident)) Refuse(at, "the identifier " + Shown(ident));
    for (std::string_view word : {"False", "True", "nil", "Null"}) {
      // The text would read back as the value of that name, not as an identifier.
      if (SameText(ident, word)) Refuse(at, "an identifier spelt " + std::string(ident));
    }
    StartValue();
    out_ += ident;
    EndValue();
  }
  // Bytes as bytes: a UTF-8 string comes back as a byte string of the same bytes.
  void String(std::string_view bytes) override {
    StartValue();
    Quote(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    EndValue();
  }
  void WideString(std::u16string_view units) override {
    StartValue();
    QuoteWide(units);
    EndValue();
  }
  void Binary(std::span<const std::uint8_t> data) override {
    int indent = StartValue();
    out_ += '{';
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i % kBinaryBytesPerLine == 0) NewLine(indent + kIndentStep);
      out_ += kHexDigits[data[i] >> 4];
      out_ += kHexDigits[data[i] & 0x0F];
    }
    out_ += '}';
    EndValue();
  }
  void Set(std::span<const std::string> elements, std::size_t at) override {
    for (const std::string& n : elements) {
      if (!IsValidIdent(n)) Refuse(at, "the set element " + Shown(n));
    }
    StartValue();
    out_ += '[';
    bool first = true;
    for (const std::string& n : elements) {
      if (!first) out_ += ", ";
      out_ += n;
      first = false;
    }
    out_ += ']';
    EndValue();
  }

  void BeginList() override {
    frames_.push_back({Frame::List, StartValue()});
    out_ += '(';
  }
  void EndList() override {
    frames_.pop_back();
    out_ += ')';
    EndValue();
  }
  void BeginCollection() override {
    frames_.push_back({Frame::Collection, StartValue()});
    out_ += '<';
  }
  void BeginItem(std::optional<std::int64_t> order) override {
    int indent = frames_.back().indent + kIndentStep;
    NewLine(indent);
    out_ += "item";
    if (order) out_ += " [" + std::to_string(*order) + "]";
    frames_.push_back({Frame::Item, indent});
  }
  void EndItem() override {
    NewLine(frames_.back().indent);
    frames_.pop_back();
    out_ += "end";
  }
  void EndCollection() override {
    frames_.pop_back();
    out_ += '>';
    EndValue();
  }

 private:
  // What holds the values being written, and the indent of its first line.
  struct Frame {
    enum Kind { Object, List, Collection, Item } kind;
    int indent;
  };

  // What the text form cannot spell is refused, rather than written as text that would read
  // back as something else.
  [[noreturn]] static void Refuse(std::size_t at, const std::string& what) {
    throw EReadError("The text form cannot express " + what + " (at offset " + std::to_string(at) +
                     ")");
  }

  void Indent(int n) { out_.append(static_cast<std::size_t>(n), ' '); }
  void NewLine(int indent) {
    out_ += '\n';
    Indent(indent);
  }

  // A list's elements go on lines of their own; a property's value follows its name. Returns
  // the indent the value's own lines are relative to.
  int StartValue() {
    if (frames_.back().kind != Frame::List) return valueIndent_;
    int indent = frames_.back().indent + kIndentStep;
    NewLine(indent);
    return indent;
  }
  // A value of an object's property ends its line.
  void EndValue() {
    if (frames_.back().kind == Frame::Object) out_ += '\n';
  }

  // Printable ASCII goes in quotes, every other unit as #N.
  template <class Units>
  void Quote(const Units& units) {
    if (units.empty()) {
      out_ += "''";
      return;
    }
    bool inQuotes = false;
    for (auto unit : units) {
      auto u = static_cast<std::uint32_t>(unit);
      if (u >= 0x20 && u < 0x7F) {
        if (!inQuotes) out_ += '\'';
        inQuotes = true;
        if (u == '\'') out_ += '\'';
        out_ += static_cast<char>(u);
      } else {
        if (inQuotes) out_ += '\'';
        inQuotes = false;
        out_ += '#' + std::to_string(u);
      }
    }
    if (inQuotes) out_ += '\'';
  }
  // A wide string: with a unit beyond 255 it reads back wide by itself (#N beyond 255); one
  // whose units all fit a byte keeps its characters from 128 to 255 in quotes, as UTF-8, which
  // makes the text read back wide; a wide string of ASCII alone comes back as a byte string.
  void QuoteWide(std::u16string_view s) {
    bool beyondByte = false;
    bool highByte = false;
    for (char16_t u : s) {
      beyondByte = beyondByte || u > 0xFF;
      highByte = highByte || (u >= 0x80 && u <= 0xFF);
    }
    if (beyondByte || !highByte) {
      Quote(s);
      return;
    }
    bool inQuotes = false;
    for (char16_t u : s) {
      bool quoted = (u >= 0x20 && u < 0x7F) || u >= 0x80;
      if (quoted != inQuotes) out_ += '\'';
      inQuotes = quoted;
      if (!quoted) {
        out_ += '#' + std::to_string(static_cast<unsigned>(u));
      } else if (u < 0x80) {
        if (u == '\'') out_ += '\'';
        out_ += static_cast<char>(u);
      } else {
        out_ += Utf16ToUtf8(std::u16string(1, u));
      }
    }
    if (inQuotes) out_ += '\'';
  }

  std::vector<Frame> frames_;
  int valueIndent_ = 0;  // the indent of the property whose value comes next
  std::string out_;
};

}  // namespace

std::string ObjectBinaryToText(std::span<const std::uint8_t> stream) {
  TValueDecoder decoder(stream);
  TextWriter writer;
  WalkForm(decoder, writer);
  return writer.Take();
}

}  // namespace vcl
