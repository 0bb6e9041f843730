// SPDX-License-Identifier: MIT
#include "vcl/internal/text_tokenizer.h"

#include <cctype>
#include <limits>

#include "vcl/text_utils.h"

namespace vcl::detail {
namespace {

// Splits text into tokens, one for each call of Next, which the constructor also calls so that a
// first token is ready at once. Next skips blanks, notes the token's line and picks a reader by
// the first character. The readers advance the shared position pos_ and leave their result in the
// field for that kind of token, with token_ telling which one applies. A kind's field is
// overwritten by the next token of the same kind, and malformed text ends in an error.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cast is needed because std::isalnum is undefined for negative values, which bytes beyond
// ASCII have where char is signed.
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

}  // namespace

TTextTokenizer::TTextTokenizer(std::string_view text) : text_(text) {
  Next();
}

void TTextTokenizer::ErrorAt(int line, const std::string& what) {
  throw EParserError("Line " + std::to_string(line) + ": " + what);
}

// Binary data shows as '{', since BinaryData files its token under that symbol.
std::string TTextTokenizer::Describe() const {
  switch (token_) {
    case TTextToken::End:
      return "end of text";
    case TTextToken::Symbol:
      return std::string("'") + symbol_ + "'";
    case TTextToken::Integer:
      return "integer " + std::to_string(integer_);
    case TTextToken::String:
      return "a string";
    case TTextToken::Ident:
      return "'" + ident_ + "'";
  }
  return {};
}

// The '\0' past the end is no digit, letter or quote, so lookahead needs no bounds test of its
// own.
char TTextTokenizer::Peek(std::size_t ahead) const {
  return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
}

void TTextTokenizer::SkipBlanks() {
  while (More()) {
    char c = Peek();
    // Only '\n' counts, so a "\r\n" pair advances the line once.
    if (c == '\n') {
      ++line_;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f') {
      return;
    }
    ++pos_;
  }
}

void TTextTokenizer::Next() {
  SkipBlanks();
  // Taken after the blanks and before the token, because BinaryData may move line_ on while it
  // reads.
  tokenLine_ = line_;
  if (!More()) {
    token_ = TTextToken::End;
    return;
  }
  char c = Peek();
  if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
    std::size_t start = pos_;
    while (More() && IsIdentChar(Peek())) ++pos_;
    ident_ = std::string(text_.substr(start, pos_ - start));
    token_ = TTextToken::Ident;
  } else if (IsDigit(c) || (c == '-' && (IsDigit(Peek(1)) || Peek(1) == '$')) || c == '$') {
    Number();
  } else if (c == '\'' || c == '#') {
    String();
  } else if (c == '{') {
    BinaryData();
  } else if (std::string_view("=:[](),<>.+").find(c) != std::string_view::npos) {
    symbol_ = c;
    ++pos_;
    token_ = TTextToken::Symbol;
  } else {
    Error(std::string("Unexpected character '") + c + "'");
  }
}

// Collects an unsigned magnitude and applies the sign last, so that the lowest 64-bit value can be
// read without signed overflow.
void TTextTokenizer::Number() {
  bool negative = false;
  if (Peek() == '-') {
    negative = true;
    ++pos_;
  }
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  auto accumulate = [&](std::uint64_t base, int digit) {
    // Tested before multiplying, as the product could wrap unnoticed. With base 10,
    // 1844674407370955161 may still take the digit 5 but not 6.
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
    // A '.' without a digit after it ends the number and is left to become a symbol.
    if ((Peek() == '.' && IsDigit(Peek(1))) || Peek() == 'e' || Peek() == 'E') {
      Error("Floating-point values are not supported");
    }
  }
  // Refuses "12ab" as a whole instead of splitting it into a number and an identifier.
  if (IsIdentChar(Peek())) Error("Malformed number");
  // The negative range reaches one further: 2^63 is allowed after '-' and refused without it, in
  // hexadecimal too.
  if (negative ? magnitude > kLimit : magnitude >= kLimit) Error("Integer too large");
  integer_ =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  token_ = TTextToken::Integer;
}

// Quoted runs and #N characters, adjacent, form one string token.
void TTextTokenizer::String() {
  // Two forms are built side by side: stringBytes_ with one byte a character code, and stringWide_
  // in UTF-16. For 'caf'#233 the first ends in byte E9, the second in U+00E9. When stringWideOnly_
  // is set by a code above 0xFF, the byte form lacks that character.
  stringBytes_.clear();
  std::string quoted;  // the quoted bytes of the token, for the wide form
  stringWide_.clear();
  stringWideOnly_ = false;
  // Quoted bytes are converted as a run, since a multi-byte UTF-8 character could not be decoded
  // one byte at a time.
  auto flushQuoted = [&] {
    stringWide_ += Utf8ToUtf16(quoted);
    quoted.clear();
  };
  while (Peek() == '\'' || Peek() == '#') {
    if (Peek() == '\'') {
      ++pos_;
      for (;;) {
        if (!More() || Peek() == '\n' || Peek() == '\r') Error("Unterminated string");
        char c = text_[pos_++];
        if (c == '\'') {
          // A doubled quote stands for one quote character, so 'a''b' reads as a'b.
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
      // Kept apart from code because #0 is a valid character, while '#' without digits is not.
      bool any = false;
      if (Peek() == '$') {
        ++pos_;
        while (More() && HexValue(Peek()) >= 0) {
          code = code * 16 + static_cast<std::uint32_t>(HexValue(text_[pos_++]));
          any = true;
          // Checking after each digit also keeps code far from overflowing, however many digits
          // follow.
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
      // Earlier quoted text has to go in first, or the character would land ahead of it.
      flushQuoted();
      stringWide_ += static_cast<char16_t>(code);
      if (code > 0xFF) {
        stringWideOnly_ = true;
      } else {
        stringBytes_ += static_cast<char>(code);
      }
    }
  }
  flushQuoted();
  token_ = TTextToken::String;
}

void TTextTokenizer::BinaryData() {
  ++pos_;
  binary_.clear();
  // The first digit of a pair, or -1 when none is pending. Blanks may split a pair, so "1 F" gives
  // 0x1F.
  int high = -1;
  for (;;) {
    if (!More()) Error("Unterminated binary data");
    char c = text_[pos_++];
    if (c == '}') break;
    if (c == '\n') {
      // These line ends bypass SkipBlanks, so they are counted here to keep later line numbers
      // right.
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
  // The closing brace is already consumed; the caller sees the symbol '{' and finds the bytes in
  // binary_, empty for "{}".
  symbol_ = '{';
  token_ = TTextToken::Symbol;
}

}  // namespace vcl::detail
