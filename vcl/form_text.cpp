// SPDX-License-Identifier: MIT
#include "vcl/form_text.h"

#include <cctype>
#include <cstdint>
#include <limits>

#include "vcl/text_utils.h"
#include "vcl/value_walker.h"
#include "vcl/writer.h"

namespace vcl {
namespace {

constexpr std::size_t kBinaryBytesPerLine = 32;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kIndentStep = 2;

// Counted in bytes. TextParser holds names, identifier values and set elements to it; string
// values are not limited by it.
constexpr std::size_t kMaxShortString = 255;

// An identifier with '.'-joined parts (Lines.Strings), as the text form spells names.
bool IsDottedIdent(std::string_view text) {
  for (;;) {
    std::size_t dot = text.find('.');
    // For the last part find gives npos, and substr(0, npos) is then the whole remainder, so
    // "Lines.Strings" is checked as "Lines" and then "Strings".
    if (!IsValidIdent(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// A property name the text form can spell: not a word that starts or ends an object.
bool IsTextPropertyName(std::string_view name) {
  // The first part alone is compared, because the parser looks for these keywords where a property
  // line starts; after a dot it takes any identifier, so "Lines.End" can be spelt and "End.Lines"
  // cannot.
  std::string_view first = name.substr(0, name.find('.'));
  for (std::string_view keyword : {"end", "object", "inherited", "inline"}) {
    if (SameText(first, keyword)) return false;
  }
  return IsDottedIdent(name);
}

// For error messages only: bytes outside printable ASCII become visible as #N, so a name of "a", a
// line feed and "b" shows as 'a#10b'. Quotes inside are not doubled, so the result is not
// text-form syntax.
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

// --- Binary to text -------------------------------------------------------------------------

class TextWriter final : public TValueVisitor {
 public:
  // Moves the text out, so it is called once, after the walk has ended.
  std::string Take() { return std::move(out_); }

  void BeginObject(const TObjectHeader& h) override {
    // The parser writes a prefix only when some flag is set, so a prefix with zero flags would be
    // lost on the way back and the bytes would differ.
    if (h.Prefixed && h.Flags == 0) Refuse(h.At, "an object flags prefix without flags");
    if ((h.Flags & ~(ffInherited | ffChildPos | ffInline)) != 0) {
      Refuse(h.At, "object flags " + std::to_string(h.Flags) +
                       ", beyond inherited, inline and a position");
    }
    // One keyword opens an object in the text, so two flags that each need their own keyword
    // cannot both be spelt.
    if ((h.Flags & ffInherited) != 0 && (h.Flags & ffInline) != 0) {
      Refuse(h.At, "an object both inherited and inline");
    }
    if (!IsValidIdent(h.ClassName)) Refuse(h.ClassNameAt, "the class name " + Shown(h.ClassName));
    if (!h.Name.empty() && !IsValidIdent(h.Name)) {
      Refuse(h.NameAt, "the object name " + Shown(h.Name));
    }
    // The new object's frame is not pushed yet, so back() is the parent here. The root finds the
    // stack empty and starts at column 0.
    int indent = frames_.empty() ? 0 : frames_.back().indent + kIndentStep;
    Indent(indent);
    out_ += (h.Flags & ffInherited) != 0 ? "inherited "
            : (h.Flags & ffInline) != 0  ? "inline "
                                         : "object ";
    // Without a name the colon goes too; the parser takes a lone identifier as the class name.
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
    // Kept in a member because the value arrives in a later call. Properties of items inside that
    // value overwrite it, which does no harm: the enclosing list or collection has by then copied
    // its indent into its own frame. For a property of the root at indent 2 holding a collection,
    // items stand at 4 and their properties at 6.
    valueIndent_ = frame.indent + kIndentStep;
    if (frame.kind == Frame::Object) {
      // In an object the previous line has already been ended, by the header, by EndValue or by a
      // child's "end", so just the indent is due. Inside an item nothing has ended the line, so
      // the other branch starts a new one.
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
    // Whatever is neither vaFalse nor vaTrue comes out as nil, so a further literal type would
    // need its own case here.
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
    // Digits go one step deeper than the value, with a line break before bytes 0, 32, 64 and so
    // on: 40 bytes give a line of 32 and a line of 8. Empty data gives "{}" on the property's own
    // line.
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
    // The names are checked before anything of the set is written. They share one offset, so the
    // message tells them apart by the name it shows.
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
    // StartValue runs while the enclosing frame is still on top, so a list inside a list gets its
    // own line and a deeper indent. Pushing first would make the list treat itself as its own
    // element.
    frames_.push_back({Frame::List, StartValue()});
    out_ += '(';
  }
  void EndList() override {
    // The pop must come before EndValue, which looks at what holds the list: an object's property
    // line ends there, while inside another list the next element breaks the line itself.
    frames_.pop_back();
    out_ += ')';
    EndValue();
  }
  void BeginCollection() override {
    frames_.push_back({Frame::Collection, StartValue()});
    out_ += '<';
  }
  void BeginItem(std::optional<std::int64_t> order) override {
    // An item is not a value, so it takes its indent from the collection's frame and bypasses
    // StartValue and EndValue.
    int indent = frames_.back().indent + kIndentStep;
    NewLine(indent);
    out_ += "item";
    if (order) out_ += " [" + std::to_string(*order) + "]";
    frames_.push_back({Frame::Item, indent});
  }
  void EndItem() override {
    // The line break comes first even for an item without properties, so "end" stands under its
    // "item". No break follows it, which is why the last item closes as "end>".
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
    // Object is the kind whose lines are ended by EndValue, and List the kind whose values start
    // lines of their own in StartValue.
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
    // An empty string still needs its two quotes; with nothing written, the parser would find no
    // value after the '='.
    if (units.empty()) {
      out_ += "''";
      return;
    }
    // Runs are opened and closed as the kind of unit changes, and the parser joins adjacent runs
    // again. The text it's followed by a line feed comes out as 'it''s'#10.
    bool inQuotes = false;
    for (auto unit : units) {
      // String passes its bytes as unsigned char, so byte 0xE9 widens to 233 here; a signed char
      // would turn into a huge number.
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
    // Plain quoting is enough in both cases. With units 233 and 1046 the result is #233#1046, and
    // the second code alone makes the parser choose the wide form.
    if (beyondByte || !highByte) {
      Quote(s);
      return;
    }
    bool inQuotes = false;
    for (char16_t u : s) {
      // Units from 0x80 up count as quotable here, unlike in Quote, while control characters and
      // 0x7F still become #N. A string of U+00E9 and a line feed is written as that character in
      // quotes followed by #10.
      bool quoted = (u >= 0x20 && u < 0x7F) || u >= 0x80;
      if (quoted != inQuotes) out_ += '\'';
      inQuotes = quoted;
      if (!quoted) {
        out_ += '#' + std::to_string(static_cast<unsigned>(u));
      } else if (u < 0x80) {
        if (u == '\'') out_ += '\'';
        out_ += static_cast<char>(u);
      } else {
        // Units can be converted one at a time because none exceeds 0xFF in this branch, so there
        // are no surrogate pairs to keep together.
        out_ += Utf16ToUtf8(std::u16string(1, u));
      }
    }
    if (inQuotes) out_ += '\'';
  }

  // The innermost open construct is last. Property, StartValue and EndValue read back() without a
  // test, so they need an object to be open.
  std::vector<Frame> frames_;
  int valueIndent_ = 0;  // the indent of the property whose value comes next
  std::string out_;
};

// --- Text to binary -------------------------------------------------------------------------

enum class Token { End, Ident, Integer, String, Symbol };

// Each parsing method expects token_ to be the first token of its construct and leaves it on the
// first token after it. Next overwrites the fields that hold a token's content, so whatever is
// still needed must be copied or passed on before calling it.
class TextParser {
 public:
  // Reads the first token at once, so malformed text can throw from the constructor. The parser
  // keeps a view, so the text must outlive it.
  explicit TextParser(std::string_view text) : text_(text) { Next(); }

  TBytes Convert() {
    w_.WriteSignature();
    Object(0);
    if (token_ != Token::End) Error("End of text expected after the root object's end");
    return w_.TakeBytes();
  }

 private:
  // Reports the line where the current token starts, so binary data that is never closed is
  // reported at its opening brace.
  [[noreturn]] void Error(const std::string& what) const { ErrorAt(tokenLine_, what); }
  [[noreturn]] static void ErrorAt(int line, const std::string& what) {
    throw EParserError("Line " + std::to_string(line) + ": " + what);
  }

  std::string Describe() const {
    switch (token_) {
      case Token::End:
        return "end of text";
      case Token::Symbol:
        return std::string("'") + symbol_ + "'";
      case Token::Integer:
        return "integer " + std::to_string(integer_);
      case Token::String:
        return "a string";
      case Token::Ident:
        return "'" + ident_ + "'";
    }
    return {};
  }

  bool IsSymbol(char c) const { return token_ == Token::Symbol && symbol_ == c; }
  // Keywords are ordinary identifier tokens compared without regard to case. They have meaning
  // only where the grammar asks for them, so an identifier expected elsewhere may be spelt like
  // one.
  bool IsKeyword(std::string_view k) const { return token_ == Token::Ident && SameText(ident_, k); }
  bool AtObject() const {
    return IsKeyword("object") || IsKeyword("inherited") || IsKeyword("inline");
  }

  void ExpectSymbol(char c) {
    if (!IsSymbol(c)) Error(std::string("'") + c + "' expected, found " + Describe());
    Next();
  }
  std::string ExpectIdent() {
    if (token_ != Token::Ident) Error("An identifier expected, found " + Describe());
    std::string id = ident_;
    Next();
    return id;
  }
  // An identifier with '.'-joined parts (Lines.Strings).
  std::string DottedIdent() {
    std::string id = ExpectIdent();
    // Next skips blanks between tokens, so "Lines . Strings" is read as "Lines.Strings".
    while (IsSymbol('.')) {
      Next();
      id += '.' + ExpectIdent();
    }
    return id;
  }
  std::int64_t ExpectInteger() {
    if (token_ != Token::Integer) Error("An integer expected, found " + Describe());
    std::int64_t v = integer_;
    Next();
    return v;
  }

  void Object(int depth) {
    // The root has depth 0 and a depth equal to kMaxNesting still passes. The limit bounds the
    // recursion, so deeply nested text ends in an error rather than an exhausted stack.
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
    // The first identifier is taken as the class name until a colon shows that it was the object's
    // name.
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
      // Writing a position sets the flag whatever the number is, so "[0]" and no position at all
      // give different headers.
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
    // Properties must come before child objects: once a child has been read, a further property
    // name fails the test for 'end' below.
    while (token_ == Token::Ident && !AtObject() && !IsKeyword("end")) {
      Property(depth);
    }
    // Called even when there are no properties, and before the first child, since it closes the
    // property list in the output.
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

  // The depth continues from the object that holds the property, and lists and items add one to
  // it, so objects and values share a single nesting limit.
  void Value(int depth) {
    if (depth > TValueDecoder::kMaxNesting) Error("Values nested too deeply");
    switch (token_) {
      case Token::Integer:
        out_.Integer(integer_);
        Next();
        return;
      case Token::String:
        StringValue();
        return;
      case Token::Ident: {
        // DottedIdent moves on to the next token, which may be on a later line, so the line is
        // saved for the errors below. True, False and nil take this path too; nothing here treats
        // them differently from other identifiers.
        int line = tokenLine_;
        std::string id = DottedIdent();
        if (SameText(id, "Null")) ErrorAt(line, "Null is not a value");
        if (id.size() > kMaxShortString) {
          ErrorAt(line, "An identifier of more than 255 characters");
        }
        out_.Ident(id, 0);
        return;
      }
      case Token::Symbol:
        break;
      case Token::End:
        Error("A value expected, found end of text");
    }
    if (IsSymbol('[')) {
      Next();
      std::vector<std::string> names;
      // Elements are single identifiers, without dots. After a comma another element is required,
      // so "[a, ]" is an error while "[]" is the empty set.
      auto element = [&] {
        int line = tokenLine_;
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
      // Elements follow one another without commas. If the text ends before the ')', the next
      // Value call raises the error, so the loop cannot run on.
      out_.BeginList();
      while (!IsSymbol(')')) Value(depth + 1);
      Next();
      out_.EndList();
    } else if (IsSymbol('{')) {
      // Passed on before Next, because the next token may be binary data too and would replace
      // binary_. The closing brace was consumed with the token, so a single Next is enough.
      out_.Binary(binary_);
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
        while (token_ == Token::Ident && !IsKeyword("end")) Property(depth + 1);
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
    // Both forms are gathered side by side, because a later piece may be the one that makes the
    // string wide. For 'a' + #1046 the bytes hold just "a" while the wide form holds both
    // characters.
    std::string bytes = stringBytes_;
    std::u16string wide = stringWide_;
    bool needsWide = stringWideOnly_;
    Next();
    while (IsSymbol('+')) {
      Next();
      if (token_ != Token::String) Error("A string expected after '+', found " + Describe());
      bytes += stringBytes_;
      wide += stringWide_;
      needsWide = needsWide || stringWideOnly_;
      Next();
    }
    if (needsWide) {
      // The byte form lacks the characters with codes above 255, so it is complete only when no
      // piece asked for the wide form.
      out_.WideString(wide);
    } else {
      out_.String(bytes);
    }
  }

  // --- Tokens -------------------------------------------------------------------------------

  char Peek(std::size_t ahead = 0) const {
    // Past the end this gives NUL, so tests for a particular character need no bounds check. A NUL
    // in the text looks the same, so code that must recognize the end asks More.
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool More() const { return pos_ < text_.size(); }

  void SkipBlanks() {
    while (More()) {
      char c = Peek();
      if (c == '\n') {
        // Lines are counted by line feed alone, so a carriage return and line feed pair counts
        // once.
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f') {
        return;
      }
      ++pos_;
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static bool IsIdentChar(char c) {
    // The cast matters: std::isalnum is undefined for negative values other than EOF, which bytes
    // from 0x80 up can be where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  }

  void Next() {
    SkipBlanks();
    // Taken after the blanks, so that it is the line of the token and not of the one before it.
    tokenLine_ = line_;
    if (!More()) {
      token_ = Token::End;
      return;
    }
    char c = Peek();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t start = pos_;
      while (More() && IsIdentChar(Peek())) ++pos_;
      ident_ = std::string(text_.substr(start, pos_ - start));
      token_ = Token::Ident;
    } else if (IsDigit(c) || (c == '-' && (IsDigit(Peek(1)) || Peek(1) == '$')) || c == '$') {
      // A minus sign belongs to a number only when a digit or '$' follows directly; on its own it
      // is an unexpected character.
      Number();
    } else if (c == '\'' || c == '#') {
      String();
    } else if (c == '{') {
      BinaryData();
    } else if (std::string_view("=:[](),<>.+").find(c) != std::string_view::npos) {
      symbol_ = c;
      ++pos_;
      token_ = Token::Symbol;
    } else {
      Error(std::string("Unexpected character '") + c + "'");
    }
  }

  void Number() {
    bool negative = false;
    if (Peek() == '-') {
      negative = true;
      ++pos_;
    }
    // Kept unsigned and without the sign, so that the magnitude of the lowest 64-bit integer,
    // 2^63, fits while it is being read.
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    auto accumulate = [&](std::uint64_t base, int digit) {
      // Tests before multiplying, so the product cannot wrap. With 1844674407370955161 read so
      // far, a further decimal 5 just fits in 64 bits, and a 6 is refused.
      if (magnitude >
          (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) / base) {
        Error("Integer too large");
      }
      magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    };
    if (Peek() == '$') {
      ++pos_;
      if (HexValue(Peek()) < 0) Error("Hexadecimal digits expected after '$'");
      while (More() && HexValue(Peek()) >= 0) accumulate(16, HexValue(text_[pos_++]));
    } else {
      while (More() && IsDigit(Peek())) accumulate(10, text_[pos_++] - '0');
      // Names the real cause for text such as 1.5 or 1e5. Hexadecimal numbers do not come here,
      // since E is a digit for them.
      if ((Peek() == '.' && IsDigit(Peek(1))) || Peek() == 'e' || Peek() == 'E') {
        Error("Floating-point values are not supported");
      }
    }
    // Text such as 12ab is an error rather than an integer followed by an identifier.
    if (IsIdentChar(Peek())) Error("Malformed number");
    // The range is that of a signed 64-bit integer in both notations: -$8000000000000000 is
    // accepted, and the same digits without the sign are refused.
    if (negative ? magnitude > kLimit : magnitude >= kLimit) Error("Integer too large");
    // The negation is done in unsigned arithmetic, where it wraps by definition; negating 2^63 as
    // a signed value would overflow.
    integer_ =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    token_ = Token::Integer;
  }

  // Quoted runs and #N characters, adjacent, form one string token.
  void String() {
    stringBytes_.clear();
    std::string quoted;  // the quoted bytes of the token, for the wide form
    stringWide_.clear();
    stringWideOnly_ = false;
    // Quoted bytes are decoded a run at a time, because one character may take several UTF-8
    // bytes. Running this before each #N keeps the wide units in the order of the text.
    auto flushQuoted = [&] {
      stringWide_ += Utf8ToUtf16(quoted);
      quoted.clear();
    };
    while (Peek() == '\'' || Peek() == '#') {
      if (Peek() == '\'') {
        ++pos_;
        for (;;) {
          // A quoted run cannot cross a line end; longer strings are split and joined with '+'.
          if (!More() || Peek() == '\n' || Peek() == '\r') Error("Unterminated string");
          char c = text_[pos_++];
          if (c == '\'') {
            // A quote followed by another one stands for a single quote character: the second is
            // skipped and the first is appended below. So '''' is a string of one quote.
            if (Peek() != '\'') break;
            ++pos_;
          }
          stringBytes_ += c;
          quoted += c;
          // Characters beyond ASCII in quotes are UTF-8: the string is a wide one.
          if (static_cast<unsigned char>(c) >= 0x80) stringWideOnly_ = true;
        }
      } else {
        ++pos_;
        std::uint32_t code = 0;
        bool any = false;
        if (Peek() == '$') {
          ++pos_;
          while (More() && HexValue(Peek()) >= 0) {
            code = code * 16 + static_cast<std::uint32_t>(HexValue(text_[pos_++]));
            any = true;
            // Tested after each digit, so the code stays small enough that the next multiplication
            // cannot overflow, however many digits follow.
            if (code > 0xFFFF) Error("Character code out of range");
          }
        } else {
          while (More() && IsDigit(Peek())) {
            code = code * 10 + static_cast<std::uint32_t>(text_[pos_++] - '0');
            any = true;
            if (code > 0xFFFF) Error("Character code out of range");
          }
        }
        if (!any) Error("A character code expected after '#'");
        flushQuoted();
        stringWide_ += static_cast<char16_t>(code);
        // A code up to 255 goes into both forms and does not make the string wide: #233 alone is
        // the byte 0xE9, and becomes U+00E9 if another part makes the string wide.
        if (code > 0xFF) {
          stringWideOnly_ = true;
        } else {
          stringBytes_ += static_cast<char>(code);
        }
      }
    }
    flushQuoted();
    token_ = Token::String;
  }

  void BinaryData() {
    ++pos_;
    binary_.clear();
    // Holds the first digit of a pair, or -1 when none is waiting. Blanks and line ends may fall
    // between the two, so "A B" is the single byte 0xAB.
    int high = -1;
    for (;;) {
      if (!More()) Error("Unterminated binary data");
      char c = text_[pos_++];
      if (c == '}') break;
      if (c == '\n') {
        // These line ends are consumed here and not by SkipBlanks, so they must be counted here
        // for later errors to name the right line.
        ++line_;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') continue;
      int v = HexValue(c);
      if (v < 0) Error(std::string("Invalid character '") + c + "' in binary data");
      if (high < 0) {
        high = v;
      } else {
        binary_.push_back(static_cast<std::uint8_t>(high * 16 + v));
        high = -1;
      }
    }
    if (high >= 0) Error("Odd number of hexadecimal digits in binary data");
    // The whole block is one token, shown to the parser as the symbol '{' with its bytes in
    // binary_.
    symbol_ = '{';
    token_ = Token::Symbol;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int tokenLine_ = 1;
  // Tells which of the fields below is current; the others keep what an earlier token left in
  // them.
  Token token_ = Token::End;
  std::string ident_;
  char symbol_ = 0;
  std::int64_t integer_ = 0;
  std::string stringBytes_;
  std::u16string stringWide_;
  bool stringWideOnly_ = false;
  TBytes binary_;
  // Must stay declared before out_, which is constructed from it; members are initialized in the
  // order of their declaration.
  TWriter w_;
  // What the text holds, piece by piece of the value grammar, written as the binary form.
  TValueEncoder out_{w_};
};

}  // namespace

std::string ObjectBinaryToText(std::span<const std::uint8_t> stream) {
  TValueDecoder decoder(stream);
  TextWriter writer;
  // The walker drives both sides: it pulls pieces from the decoder and calls the writer's methods
  // in the order of the stream. If either one throws, the partial text is discarded with the
  // writer.
  WalkForm(decoder, writer);
  return writer.Take();
}

TBytes ObjectTextToBinary(std::string_view text) {
  // A parser serves one conversion, since its position and its output are not reset.
  return TextParser(text).Convert();
}

}  // namespace vcl
