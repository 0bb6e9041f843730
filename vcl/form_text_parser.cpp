// SPDX-License-Identifier: MIT
// Text to binary: the text form's parser, over its tokenizer, writing the binary form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vcl/form_text.h"
#include "vcl/internal/text_tokenizer.h"
#include "vcl/text_utils.h"
#include "vcl/value_walker.h"
#include "vcl/writer.h"

namespace vcl {
namespace {

using detail::TTextToken;
using detail::TTextTokenizer;

constexpr std::size_t kMaxShortString = 255;

class TextParser {
 public:
  explicit TextParser(std::string_view text) : t_(text) {}

  TBytes Convert() {
    w_.WriteSignature();
    Object(0);
    if (t_.Token() != TTextToken::End) Error("End of text expected after the root object's end");
    return w_.TakeBytes();
  }

 private:
  [[noreturn]] void Error(const std::string& what) const { ErrorAt(t_.Line(), what); }
  [[noreturn]] static void ErrorAt(int line, const std::string& what) {
    TTextTokenizer::ErrorAt(line, what);
  }
  std::string Describe() const { return t_.Describe(); }
  void Next() { t_.Next(); }

  bool IsSymbol(char c) const { return t_.Token() == TTextToken::Symbol && t_.Symbol() == c; }
  bool IsKeyword(std::string_view k) const {
    return t_.Token() == TTextToken::Ident && SameText(t_.Ident(), k);
  }
  bool AtObject() const {
    return IsKeyword("object") || IsKeyword("inherited") || IsKeyword("inline");
  }

  void ExpectSymbol(char c) {
    if (!IsSymbol(c)) Error(std::string("'") + c + "' expected, found " + Describe());
    Next();
  }
  std::string ExpectIdent() {
    if (t_.Token() != TTextToken::Ident) Error("An identifier expected, found " + Describe());
    std::string id = t_.Ident();
    Next();
    return id;
  }
  // An identifier with '.'-joined parts (Lines.Strings).
  std::string DottedIdent() {
    std::string id = ExpectIdent();
    while (IsSymbol('.')) {
      Next();
      id += '.' + ExpectIdent();
    }
    return id;
  }
  std::int64_t ExpectInteger() {
    if (t_.Token() != TTextToken::Integer) Error("An integer expected, found " + Describe());
    std::int64_t v = t_.Integer();
    Next();
    return v;
  }

  void Object(int depth) {
    if (depth > TValueDecoder::kMaxNesting) Error("Objects nested too deeply");
    std::uint8_t flags = 0;
    if (IsKeyword("inherited")) {
      flags = ffInherited;
    } else if (IsKeyword("inline")) {
      flags = ffInline;
    } else if (!IsKeyword("object")) {
      Error("'object' expected, found " + Describe());
    }
    Next();
    std::string name;
    std::string className = ExpectIdent();
    if (IsSymbol(':')) {
      Next();
      name = std::move(className);
      className = ExpectIdent();
    }
    std::int64_t childPos = 0;
    if (IsSymbol('[')) {
      Next();
      childPos = ExpectInteger();
      ExpectSymbol(']');
      flags |= ffChildPos;
    }
    CheckShort(className);
    CheckShort(name);
    TObjectHeader header;
    header.Prefixed = flags != 0;
    header.Flags = flags;
    header.ChildPos = childPos;
    header.ClassName = std::move(className);
    header.Name = std::move(name);
    out_.BeginObject(header);
    while (t_.Token() == TTextToken::Ident && !AtObject() && !IsKeyword("end")) {
      Property(depth);
    }
    out_.EndProperties();
    while (AtObject()) Object(depth + 1);
    if (!IsKeyword("end")) Error("'end' expected, found " + Describe());
    Next();
    out_.EndObject();
  }

  void CheckShort(const std::string& s) const {
    if (s.size() > kMaxShortString) Error("A name of more than 255 characters");
  }

  void Property(int depth) {
    std::string name = DottedIdent();
    CheckShort(name);
    out_.Property(name, 0);
    ExpectSymbol('=');
    Value(depth);
  }

  void Value(int depth) {
    if (depth > TValueDecoder::kMaxNesting) Error("Values nested too deeply");
    switch (t_.Token()) {
      case TTextToken::Integer:
        out_.Integer(t_.Integer());
        Next();
        return;
      case TTextToken::String:
        StringValue();
        return;
      case TTextToken::Ident: {
        int line = t_.Line();
        std::string id = DottedIdent();
        if (SameText(id, "Null")) ErrorAt(line, "Null is not a value");
        if (id.size() > kMaxShortString) {
          ErrorAt(line, "An identifier of more than 255 characters");
        }
        out_.Ident(id, 0);
        return;
      }
      case TTextToken::Symbol:
        break;
      case TTextToken::End:
        Error("A value expected, found end of text");
    }
    if (IsSymbol('[')) {
      Next();
      std::vector<std::string> names;
      auto element = [&] {
        int line = t_.Line();
        std::string name = ExpectIdent();
        if (name.size() > kMaxShortString) {
          ErrorAt(line, "A set element of more than 255 characters");
        }
        names.push_back(std::move(name));
      };
      if (!IsSymbol(']')) {
        element();
        while (IsSymbol(',')) {
          Next();
          element();
        }
      }
      ExpectSymbol(']');
      out_.Set(names, 0);
    } else if (IsSymbol('(')) {
      Next();
      out_.BeginList();
      while (!IsSymbol(')')) Value(depth + 1);
      Next();
      out_.EndList();
    } else if (IsSymbol('{')) {
      out_.Binary(t_.Binary());
      Next();
    } else if (IsSymbol('<')) {
      Next();
      out_.BeginCollection();
      while (!IsSymbol('>')) {
        if (!IsKeyword("item")) Error("'item' expected, found " + Describe());
        Next();
        std::optional<std::int64_t> order;
        if (IsSymbol('[')) {
          Next();
          order = ExpectInteger();
          ExpectSymbol(']');
        }
        out_.BeginItem(order);
        while (t_.Token() == TTextToken::Ident && !IsKeyword("end")) Property(depth + 1);
        if (!IsKeyword("end")) Error("'end' expected, found " + Describe());
        Next();
        out_.EndItem();
      }
      Next();
      out_.EndCollection();
    } else {
      Error("A value expected, found " + Describe());
    }
  }

  void StringValue() {
    std::string bytes = t_.StringBytes();
    std::u16string wide = t_.StringWide();
    bool needsWide = t_.StringWideOnly();
    Next();
    while (IsSymbol('+')) {
      Next();
      if (t_.Token() != TTextToken::String)
        Error("A string expected after '+', found " + Describe());
      bytes += t_.StringBytes();
      wide += t_.StringWide();
      needsWide = needsWide || t_.StringWideOnly();
      Next();
    }
    if (needsWide) {
      out_.WideString(wide);
    } else {
      out_.String(bytes);
    }
  }

  TTextTokenizer t_;
  TWriter w_;
  // What the text holds, piece by piece of the value grammar, written as the binary form.
  TValueEncoder out_{w_};
};

}  // namespace

TBytes ObjectTextToBinary(std::string_view text) {
  return TextParser(text).Convert();
}

}  // namespace vcl
