// SPDX-License-Identifier: MIT
// Checking the tool's arguments after CLI11 has split them: numbers within a range, reported in
// the same words as the help shows them ("PORT: 0 to 65535, decimal, 0x-hex or 0b-binary").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tool {

// A bad argument found after CLI11's own parsing; the tool reports it as a usage error.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "min to max, decimal, 0x-hex or 0b-binary": a number argument's range, in decimal, as both
// its help and its error say it.
std::string RangeText(std::uint64_t min, std::uint64_t max);

// Parses text as a number from min to max (see numbers.h); throws UsageError naming what
// otherwise: "bad port '0x10000': expects 0 to 65535, decimal, 0x-hex or 0b-binary".
std::uint64_t Argument(const std::string& text, std::uint64_t min, std::uint64_t max,
                       const char* what);

}  // namespace tool
