// SPDX-License-Identifier: MIT
// Small text helpers of the framework: identifiers and letter-case-blind comparison, ASCII only.
#pragma once

#include <string>
#include <string_view>

namespace vcl {

// Whether a and b are equal without regard to ASCII letter case.
bool SameText(std::string_view a, std::string_view b);

// Whether text is an identifier: ASCII letters, digits and '_', not starting with a digit.
bool IsValidIdent(std::string_view text);

std::string UpperCase(std::string_view text);

}  // namespace vcl

namespace vcl {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a byte that starts no valid sequence becomes the code unit of its value.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace vcl
