// Binary to text to binary as a property: a binary form stream that converts to text must
// convert back, to a stream that means the same (form_meaning.h: the same objects, properties
// and values, where only the documented tag changes are allowed), and that second stream must
// be a fixed point of the round trip, byte for byte. A stream that cannot be spelled as text
// must be refused with the framework's error instead.
#include <span>
#include <string>
#include <vector>

#include "form_meaning.h"
#include "fuzz_check.h"
#include "vcl/filer.h"
#include "vcl/form_text.h"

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
    meaning = fuzz::FormMeaning(stream);
  } catch (const vcl::EFilerError&) {
    FUZZ_CHECK(false, "the converter took a stream the value grammar does not accept");
  }
  vcl::TBytes back;
  try {
    back = vcl::ObjectTextToBinary(text);
  } catch (const vcl::EFilerError&) {
    FUZZ_CHECK(false, "the text a binary form converted to does not convert back");
  }
  FUZZ_CHECK(fuzz::FormMeaning(back) == meaning,
             "binary to text to binary changed what the form means");
  const std::string textAgain = vcl::ObjectBinaryToText(back);
  FUZZ_CHECK(textAgain == text, "the round trip's stream converts to other text");
  FUZZ_CHECK(vcl::ObjectTextToBinary(textAgain) == back,
             "the round trip's stream is not stable under a second round trip");
  return 0;
}
