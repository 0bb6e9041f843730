// SPDX-License-Identifier: MIT
// Version data: the VS_VERSIONINFO block of a module's RT_VERSION resource.
//
// The block is a tree of nodes, each a 16-bit total length, a 16-bit value length, a 16-bit
// type (0 binary, 1 text), a null-terminated UTF-16 key and the value, each part and each child
// aligned to 32 bits. The root "VS_VERSION_INFO" holds the fixed file information (signature
// 0xFEEF04BD, version numbers, flags, operating system, file type) and two children:
// "StringFileInfo" with one string table per language and code page (key "040904E4": US English,
// code page 1252), and "VarFileInfo" with "Translation", the list of language and code page pairs.
//
// BuildVersionInfo and ParseVersionInfo convert between that block and TVersionInfo; text is
// UTF-8 on this side. ParseVersionInfo throws EResourceError on a malformed block. Pure and
// thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vcl/resources.h"

namespace vcl {

constexpr std::uint32_t VOS__WINDOWS32 = 0x00000004;
constexpr std::uint32_t VFT_APP = 0x00000001;
constexpr std::uint32_t VFT_DLL = 0x00000002;

struct TVersionStringTable {
  std::string Key;  // language and code page in hex, "040904E4"
  std::vector<std::pair<std::string, std::string>> Strings;  // in order
};

struct TVersionInfo {
  std::array<std::uint16_t, 4> FileVersion{};  // major, minor, release, build
  std::array<std::uint16_t, 4> ProductVersion{};
  std::uint32_t FileFlags = 0;
  std::uint32_t FileOS = VOS__WINDOWS32;
  std::uint32_t FileType = VFT_DLL;
  std::vector<TVersionStringTable> StringTables;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> Translations;  // language, code page

  // The value of key in the first string table that has it; null when none has.
  const std::string* Find(std::string_view key) const;
};

TResourceBytes BuildVersionInfo(const TVersionInfo& info);
TVersionInfo ParseVersionInfo(std::span<const std::uint8_t> block);

}  // namespace vcl
