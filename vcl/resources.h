// SPDX-License-Identifier: MIT
// Module resources: named, typed blocks of data a package module carries, as Windows modules
// carry bitmaps, icons and version data.
//
// A module publishes its resources as a TResourceDirectory through the exported function
// GetPackageResources (see vcl/package.h). Each entry has a type (RT_BITMAP, RT_GROUP_ICON, ...)
// and either a name or, for a name that is null, a 16-bit id; names are matched without regard to
// letter case, and "#N" asks for id N. The data use the platform's own layouts:
//
//   RT_BITMAP      a device-independent bitmap: BITMAPINFOHEADER, colour table, pixel rows
//                  bottom-up, each padded to 32 bits (a .bmp file without its 14-byte header)
//   RT_ICON        one icon image: BITMAPINFOHEADER with twice the height, colour table, the
//                  colour (XOR) rows, then the 1-bit transparency (AND) rows
//   RT_GROUP_ICON  the icon directory: a 6-byte header and a 14-byte entry per image, each
//                  naming an RT_ICON resource by id
//   RT_VERSION     a VS_VERSIONINFO block (vcl/version_info.h)
//
// The builders make such data from pixel art, and the file functions turn resources into the
// .bmp and .ico files ordinary image tools open. Everything here is pure and thread-safe;
// malformed data throws EResourceError.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

using TResourceBytes = std::vector<std::uint8_t>;

class EResourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A resource that the module does not have.
class EResNotFound : public EResourceError {
 public:
  using EResourceError::EResourceError;
};

constexpr std::uint16_t RT_BITMAP = 2;
constexpr std::uint16_t RT_ICON = 3;
constexpr std::uint16_t RT_RCDATA = 10;
constexpr std::uint16_t RT_GROUP_ICON = 14;
constexpr std::uint16_t RT_VERSION = 16;

extern "C" {
struct TResourceEntry {
  std::uint16_t Type;
  std::uint16_t Id;  // used when Name is null
  const char* Name;
  const std::uint8_t* Data;
  std::uint32_t Size;
};
struct TResourceDirectory {
  std::uint32_t Count;
  const TResourceEntry* Entries;
};
}

// The data of the resource name (or "#N") of type type; empty span when there is none.
std::span<const std::uint8_t> FindResource(const TResourceDirectory& directory,
                                           std::string_view name, std::uint16_t type);

// A resource's data, or EResNotFound naming it.
class TResourceStream {
 public:
  TResourceStream(const TResourceDirectory& directory, std::string_view name, std::uint16_t type);
  std::span<const std::uint8_t> Data() const { return FData; }
  std::size_t Size() const { return FData.size(); }

 private:
  std::span<const std::uint8_t> FData;
};

// --- Building ---------------------------------------------------------------------------------

using TPalette16 = std::array<std::uint32_t, 16>;  // 0x00RRGGBB

// The 16 colours of the standard VGA palette, in their usual order (black, maroon, green, olive,
// navy, purple, teal, silver, gray, red, lime, yellow, blue, fuchsia, aqua, white).
extern const TPalette16 kStandardPalette16;

// Pixel art: rows from the top, one character a pixel. legend[i] is the character of colour i;
// transparent, for icons, marks see-through pixels (any character not in the legend).
struct TPixelArt {
  std::span<const std::string_view> Rows;
  std::string_view Legend;
  char Transparent = '\0';
};

// A 16-colour RT_BITMAP. Throws EResourceError for uneven rows or unknown characters.
TResourceBytes BuildBitmap16(const TPixelArt& art, const TPalette16& palette);
// A 16-colour RT_ICON image with its transparency mask.
TResourceBytes BuildIconImage16(const TPixelArt& art, const TPalette16& palette);
// An RT_GROUP_ICON directory of one image, the RT_ICON resource with id iconId.
TResourceBytes BuildGroupIcon(std::span<const std::uint8_t> iconImage, std::uint16_t iconId);

// --- Files ------------------------------------------------------------------------------------

// The .bmp file of an RT_BITMAP resource.
TResourceBytes BitmapFileFromResource(std::span<const std::uint8_t> bitmap);
// The .ico file of the RT_GROUP_ICON resource groupName, with the RT_ICON images it names.
TResourceBytes IconFileFromGroup(const TResourceDirectory& directory, std::string_view groupName);

// What a BITMAPINFOHEADER says.
struct TBitmapInfo {
  std::int32_t Width;
  std::int32_t Height;  // as stored: icon images give twice the visible height
  std::uint16_t BitCount;
  std::uint32_t ColorsUsed;  // colour table entries
};
// Reads the BITMAPINFOHEADER at the start of dib; EResourceError when it is not one.
TBitmapInfo ReadBitmapInfo(std::span<const std::uint8_t> dib);

}  // namespace vcl
