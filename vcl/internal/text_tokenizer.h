// SPDX-License-Identifier: MIT
// The text form's tokenizer: the text cut into tokens, one at a time, each with the line it
// starts on; internal to the framework (the text form's parser reads it, a fuzz target drives it
// alone).
//
// Tokens: identifiers (a letter or '_', then letters, digits and '_'), integers (decimal, or
// hexadecimal after '$', optionally negative, within 64 bits signed), strings (quoted runs, ''
// for a quote, and #N or #$N characters, adjacent ones forming one token), binary data
// ({ hex digits }, read whole as one token whose symbol is '{'), and the symbols = : [ ] ( ) , <
// > . +. Blanks and line ends separate tokens. Anything else, and a malformed token, is an
// EParserError naming its line ("Line N: ..."). Once the text is used up the token is End, and
// stays End.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vcl/filer.h"

namespace vcl::detail {

enum class TTextToken { End, Ident, Integer, String, Symbol };

class TTextTokenizer {
 public:
  // Reads the first token. The text must outlive the tokenizer.
  explicit TTextTokenizer(std::string_view text);

  // Reads the next token.
  void Next();

  TTextToken Token() const { return token_; }
  // The line the current token starts on, from 1.
  int Line() const { return tokenLine_; }
  // What the current token holds, by its kind.
  const std::string& Ident() const { return ident_; }
  char Symbol() const { return symbol_; }
  std::int64_t Integer() const { return integer_; }
  // A string's bytes (characters above 255 left out), its characters, and whether it can only
  // be a wide string (a character above 255, or one beyond ASCII inside quotes, read as UTF-8).
  const std::string& StringBytes() const { return stringBytes_; }
  const std::u16string& StringWide() const { return stringWide_; }
  bool StringWideOnly() const { return stringWideOnly_; }
  const TBytes& Binary() const { return binary_; }

  // The current token as an error message names it.
  std::string Describe() const;

  // Throws EParserError "Line <line>: <what>".
  [[noreturn]] static void ErrorAt(int line, const std::string& what);

 private:
  [[noreturn]] void Error(const std::string& what) const { ErrorAt(tokenLine_, what); }

  char Peek(std::size_t ahead = 0) const;
  bool More() const { return pos_ < text_.size(); }
  void SkipBlanks();
  void Number();
  void String();
  void BinaryData();

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int tokenLine_ = 1;
  TTextToken token_ = TTextToken::End;
  std::string ident_;
  char symbol_ = 0;
  std::int64_t integer_ = 0;
  std::string stringBytes_;
  std::u16string stringWide_;
  bool stringWideOnly_ = false;
  TBytes binary_;
};

}  // namespace vcl::detail
