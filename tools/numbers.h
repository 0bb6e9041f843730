// SPDX-License-Identifier: MIT
// Number parsing for the tool's arguments and console lines, checked against a width.
//
// A number is decimal (4096), hexadecimal with 0x (0x3f8) or binary with 0b (0b1010), prefixes
// in either letter case. A decimal number with a leading zero (010) is refused: C tools that
// read numbers with strtoul (ioport, i2c-tools) take it as octal, a reader of a script as
// decimal, and a port number must not depend on which. "0" itself is zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

// The formats above, as help and error messages name them.
inline constexpr char kNumberFormats[] = "decimal, 0x-hex or 0b-binary";

// Parses text as an unsigned number in one of the formats above, no larger than max. Empty
// text, a bare prefix, other characters, signs, a leading zero and overflow give nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max);

// Parses True or False (letter case ignored).
std::optional<bool> ParseBoolean(std::string_view text);

// 0x followed by digits hex digits, lower case.
std::string Hex(std::uint64_t value, int digits);

}  // namespace tool
