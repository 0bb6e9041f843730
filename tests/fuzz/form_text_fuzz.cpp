// SPDX-License-Identifier: MIT
// The text-form parser on any text: it gives a binary form stream or refuses with a parser
// error that names the line ("Line N: ...", EParserError), never with another error. What it gives must be a stream the binary
// form's own converter reads back to text that parses to the same stream.
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vcl/filer.h"
#include "vcl/form_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vcl::TBytes stream;
  try {
    stream = vcl::ObjectTextToBinary(text);
  } catch (const vcl::EParserError& e) {
    FUZZ_CHECK(std::string_view(e.what()).starts_with("Line "),
               "a parser error does not name its line");
    return 0;  // refused with a clear error
  } catch (const vcl::EFilerError&) {
    FUZZ_CHECK(false, "the parser refused text with another error than a parser error");
  }
  std::string again;
  try {
    again = vcl::ObjectBinaryToText(stream);
  } catch (const vcl::EFilerError&) {
    FUZZ_CHECK(false, "the parser gave a stream the converter refuses");
  }
  vcl::TBytes streamAgain;
  try {
    streamAgain = vcl::ObjectTextToBinary(again);
  } catch (const vcl::EFilerError&) {
    FUZZ_CHECK(false, "the parser's stream converts to text that does not parse");
  }
  FUZZ_CHECK(streamAgain == stream, "text to binary to text to binary changed the stream");
  return 0;
}
