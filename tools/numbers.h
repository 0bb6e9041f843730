// Number parsing for the tool's arguments: decimal or 0x-hex, checked against a width.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

// Parses text as an unsigned number in decimal or, with a 0x/0X prefix, hexadecimal, no larger
// than max. Empty text, other characters, signs and overflow give nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max);

// Parses True or False (letter case ignored).
std::optional<bool> ParseBoolean(std::string_view text);

// 0x followed by digits hex digits, lower case.
std::string Hex(std::uint64_t value, int digits);

}  // namespace tool
