// SPDX-License-Identifier: MIT
#include "tools/arguments.h"

#include "tools/numbers.h"

namespace tool {

// Turns argument text into a number within bounds, or throws a UsageError that quotes the text and
// the range as RangeText words it.
std::string RangeText(std::uint64_t min, std::uint64_t max) {
  return std::to_string(min) + " to " + std::to_string(max) + ", " + kNumberFormats;
}

std::uint64_t Argument(const std::string& text, std::uint64_t min, std::uint64_t max,
                       const char* what) {
  auto value = ParseNumber(text, max);
  // ParseNumber gets only max, so min is checked here.
  if (!value || *value < min) {
    std::string why = "expects " + RangeText(min, max);
    // 010 gets this hint; 0 and 0x10 do not.
    if (text.size() >= 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '9') {
      why += " (a leading 0 is refused: C tools read it as octal)";
    }
    throw UsageError(std::string("bad ") + what + " '" + text + "': " + why);
  }
  return *value;
}

}  // namespace tool
