// SPDX-License-Identifier: MIT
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
// The text form is a converter over the binary form: text is parsed into the binary form with the
// binary form's writer (TWriter), and the binary form is written back as text by a visitor of the
// value walker (vcl/value_walker.h), so the binary form's reader and writer do all the streaming of
// components. Every binary form converts to text and back to the same bytes, or the conversion to
// text refuses it (EReadError, "The text form cannot express ..."), with these changes of tag
// alone, which leave every value as the reader reads it: integers come back in their smallest tag,
// a vaLString of up to 255 bytes as a vaString, a vaUTF8String as a byte string of the same bytes,
// a vaWString as a vaUString, and a wide string of ASCII characters alone as a byte string.
// Refused, because the text would read back as something else: an identifier value spelt False,
// True, nil or Null (in any letter case), identifiers, set elements, class and object names that
// are not identifiers, property names that are not identifiers (dotted ones allowed) or start with
// end, object, inherited or inline, and object flags the keywords cannot spell (a flags prefix
// without flags, flags beyond inherited, inline and a position, inherited and inline together).
//
// Strings: printable ASCII goes in quotes, other bytes of a byte string as #N. Text strings
// become byte strings (vaString, vaLString beyond 255 bytes), unless a #N beyond 255 or a
// character beyond ASCII inside quotes (read as UTF-8) makes them wide (vaUString); a wide
// string whose characters all fit a byte is written with those from 128 up in quotes, as UTF-8,
// so that it stays wide. Floating-point values (vaExtended, vaSingle, vaDate, vaCurrency) are
// not supported in either form and are refused. An identifier or set element of more than 255
// bytes in the text is an EParserError naming its line.
//
// Errors: malformed binary input throws EReadError with the offset, malformed text EParserError
// with the line. Nesting deeper than TValueDecoder::kMaxNesting is refused. Thread-safe: the
// functions keep no state.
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
