#include "tools/arguments.h"

#include "tools/numbers.h"

namespace tool {

std::uint64_t Argument(const std::string& text, std::uint64_t max, const char* what) {
  auto value = ParseNumber(text, max);
  if (!value) {
    throw UsageError(std::string("bad ") + what + " '" + text + "': expects 0 to " + Hex(max, 1) +
                     ", decimal or 0x-hex");
  }
  return *value;
}

}  // namespace tool
