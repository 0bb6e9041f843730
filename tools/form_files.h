// SPDX-License-Identifier: MIT
// Whole-file reads and writes for the design-time commands (palette, form, convert).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vcl/form_file.h"

namespace tool {

// The bytes of the file at path; throws std::runtime_error naming the path and the reason when
// it cannot be read.
std::string ReadFile(const std::string& path);

// Writes data as the whole file at path; throws std::runtime_error naming the path on failure.
void WriteFile(const std::string& path, std::span<const std::uint8_t> data);

// The binary form stream of the form file path holds data (see vcl::FormStream); a file that
// does not parse throws std::runtime_error naming the file and, for a text form, the line.
vcl::TBytes FormStreamOf(const std::string& path, const std::string& data);

// s's bytes.
std::span<const std::uint8_t> Bytes(const std::string& s);

}  // namespace tool
