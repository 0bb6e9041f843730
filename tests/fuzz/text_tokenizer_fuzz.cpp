// SPDX-License-Identifier: MIT
// The text form's tokenizer alone, on any text: it cuts the text into tokens that each consume
// some of it, on lines that never go back and never pass the text's last line, ends in End and
// stays there, or refuses with a parser error that names the line ("Line N: ...", EParserError),
// never with another error.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vcl/filer.h"
#include "vcl/internal/text_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int lastLine = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  using vcl::detail::TTextToken;
  try {
    vcl::detail::TTextTokenizer tokens(text);
    int line = 1;
    std::size_t count = 0;
    while (tokens.Token() != TTextToken::End) {
      FUZZ_CHECK(++count <= size, "more tokens than bytes of text");
      FUZZ_CHECK(tokens.Line() >= line, "a token on an earlier line than the one before");
      FUZZ_CHECK(tokens.Line() <= lastLine, "a token on a line past the text's last");
      line = tokens.Line();
      if (tokens.Token() == TTextToken::Ident) {
        const std::string& ident = tokens.Ident();
        FUZZ_CHECK(!ident.empty() && (std::isalpha(static_cast<unsigned char>(ident[0])) != 0 ||
                                      ident[0] == '_'),
                   "an identifier that does not start with a letter or '_'");
      }
      tokens.Next();
    }
    tokens.Next();
    FUZZ_CHECK(tokens.Token() == TTextToken::End, "a token after the end of the text");
  } catch (const vcl::EParserError& e) {
    FUZZ_CHECK(std::string_view(e.what()).starts_with("Line "),
               "a tokenizer error does not name its line");
  } catch (...) {
    FUZZ_CHECK(false, "the tokenizer refused text with another error than a parser error");
  }
  return 0;
}
