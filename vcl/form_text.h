// The text form of form streams, and the converters between it and the binary form.
//
//   object Form1: TForm1
//     object Kelvara1: TKelvara
//       Active = True
//       OnHardwareInterrupt = Kelvara1HardwareInterrupt
//       IRQ = 7
//     end
//   end
//
// One object a block: "object" (or "inherited", "inline"), the name and a colon when the object
// has a name, the class name, and " [N]" for a child position; then one "Name = value" a line,
// the child objects, and "end". Each level is indented two spaces. Values: integers (decimal, or
// hexadecimal after '$'), identifiers (True, False and nil among them), strings in single quotes
// ('' for a quote) mixed with #N characters and joined by '+' across lines, sets [a, b], lists
// ( ... ) of values, binary data { hex digits }, and collections < item ... end ... >.
//
// The text form is a converter over the binary form: text is read into the binary form and the
// binary form is read back into text, so the binary form's reader and writer do all the
// streaming. Binary to text to binary gives the same bytes, except that a wide string whose
// characters all fit in a byte comes back as a byte string, and integers come back in their
// smallest tag. Text strings become byte strings (vaString, vaLString beyond 255 bytes) unless
// a #N beyond 255 makes them wide (vaUString); quoted text is kept as its bytes, and decoded as
// UTF-8 only for a wide string. Floating-point values (vaExtended, vaSingle, vaDouble, vaDate,
// vaCurrency) are not supported in either form and are refused.
//
// Errors: malformed binary input throws EReadError with the offset, malformed text EParserError
// with the line. Nesting deeper than TReader::kMaxNesting is refused. Thread-safe: the functions
// keep no state.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vcl/filer.h"

namespace vcl {

// A binary form stream (signature first) as text. Trailing bytes after the root object are
// refused.
std::string ObjectBinaryToText(std::span<const std::uint8_t> stream);

// A text form as a binary form stream, signature first.
TBytes ObjectTextToBinary(std::string_view text);

}  // namespace vcl
