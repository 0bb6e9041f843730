// Checking the tool's arguments after CLI11 has split them: numbers within a range, reported in
// the same words as the help shows them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tool {

// A bad argument found after CLI11's own parsing; the tool reports it as a usage error.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses text as a number from 0 to max (see numbers.h); throws UsageError naming what
// otherwise.
std::uint64_t Argument(const std::string& text, std::uint64_t max, const char* what);

}  // namespace tool
