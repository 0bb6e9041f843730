// Whole-file reads and writes for the design-time commands (palette, form, convert).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tool {

// The bytes of the file at path; throws std::runtime_error naming the path when it cannot be
// read.
std::string ReadFile(const std::string& path);

// Writes data as the whole file at path; throws std::runtime_error naming the path on failure.
void WriteFile(const std::string& path, std::span<const std::uint8_t> data);

// s's bytes.
std::span<const std::uint8_t> Bytes(const std::string& s);

}  // namespace tool
