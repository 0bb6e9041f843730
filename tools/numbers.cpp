// SPDX-License-Identifier: MIT
#include "tools/numbers.h"

#include <cctype>
#include <cstdio>

namespace tool {

// Converts between text and numbers for arguments and output. ParseNumber takes the base from the
// prefix, then builds the value digit by digit and gives up at the first character that does not
// fit.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
  constexpr unsigned kDecimal = 10, kHex = 16, kBinary = 2;
  unsigned base = kDecimal;
  if (text.size() >= 2 && text[0] == '0') {
    char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
    if (prefix == 'x') {
      base = kHex;
    } else if (prefix == 'b') {
      base = kBinary;
    } else {
      return std::nullopt;  // a leading zero: octal to some readers, decimal to others
    }
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
      // Refuses 2 to 9 in a binary number.
      if (digit >= base) return std::nullopt;
    } else if (base == kHex && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Tested before multiplying. With a max of 255, 25 followed by 5 passes because (255 - 5) / 10
    // is 25, but 25 followed by 6 is refused because (255 - 6) / 10 is 24.
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::optional<bool> ParseBoolean(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

std::string Hex(std::uint64_t value, int digits) {
  char buffer[24];
  // The width is a minimum filled with zeros: 0x3f8 with 4 digits gives 0x03f8, and a longer value
  // keeps its digits.
  std::snprintf(buffer, sizeof buffer, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace tool
