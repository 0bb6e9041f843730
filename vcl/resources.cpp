// SPDX-License-Identifier: MIT
#include "vcl/resources.h"

#include <charconv>

#include "vcl/text_utils.h"

namespace vcl {
namespace {

// Looks up resources in a module's directory and builds or converts Windows bitmap and icon data
// byte by byte. The builders validate the pixel art first, then append header, palette and rows to
// one growing vector, so the order of the Put calls is the layout itself. Readers go through
// bounds-checked Get16 and Get32, which throw on short data. Lookups hand out views of the
// directory's data, while builders and file functions return vectors of their own.
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kFileHeaderSize = 14;  // BITMAPFILEHEADER
constexpr std::uint16_t kBitCount16 = 4;
constexpr std::uint32_t kColors16 = 16;
constexpr std::uint32_t kBiRgb = 0;  // uncompressed
constexpr std::uint16_t kIconType = 1;
constexpr std::size_t kGroupHeaderSize = 6;
constexpr std::size_t kGroupEntrySize = 14;
constexpr std::size_t kIcoEntrySize = 16;

// Low byte first, as the Windows formats require; bits above the low 16 are dropped, which Put32
// relies on for neither half.
void Put16(TResourceBytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(TResourceBytes& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// The bounds test comes before the indexing, so a truncated header ends in EResourceError instead
// of a read past the span.
std::uint32_t Get16(std::span<const std::uint8_t> d, std::size_t at) {
  if (at + 2 > d.size()) throw EResourceError("Resource data cut short");
  return static_cast<std::uint32_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t Get32(std::span<const std::uint8_t> d, std::size_t at) {
  return Get16(d, at) | (Get16(d, at + 2) << 16);
}

struct Grid {
  std::uint32_t width;
  std::uint32_t height;
};

// Must run before the other art helpers: they index Rows[y][x] up to the width of the first row,
// which is in range only when the rows are equally long.
Grid CheckArt(const TPixelArt& art) {
  if (art.Rows.empty() || art.Rows[0].empty()) throw EResourceError("Empty pixel art");
  for (std::string_view row : art.Rows) {
    if (row.size() != art.Rows[0].size()) throw EResourceError("Pixel art rows of unequal length");
  }
  return {static_cast<std::uint32_t>(art.Rows[0].size()),
          static_cast<std::uint32_t>(art.Rows.size())};
}

// A see-through pixel gets index 0. In an icon the colour is combined by XOR with the background
// the mask lets through, so entry 0 has to be black, as in kStandardPalette16, for the background
// to show unchanged.
std::uint8_t ColorIndex(const TPixelArt& art, char c) {
  if (art.Transparent != '\0' && c == art.Transparent) return 0;
  std::size_t i = art.Legend.find(c);
  // Only the first 16 legend characters count, since an index must fit in a 4-bit pixel.
  if (i == std::string_view::npos || i >= kColors16) {
    throw EResourceError(std::string("Pixel art character '") + c + "' is not in the legend");
  }
  return static_cast<std::uint8_t>(i);
}

// Rounds the row's bits up to whole 32-bit units and gives bytes: 9 pixels of 4 bits are 36 bits,
// (36 + 31) / 32 = 2 units, 8 bytes.
std::uint32_t RowBytes(std::uint32_t width, std::uint32_t bitCount) {
  return (width * bitCount + 31) / 32 * 4;
}

// The stored height is separate from g.height because an icon image states twice its visible
// height, counting colour and mask rows.
void PutInfoHeader(TResourceBytes& out, Grid g, std::uint32_t storedHeight,
                   std::uint32_t imageSize) {
  Put32(out, kInfoHeaderSize);
  Put32(out, g.width);
  Put32(out, storedHeight);
  Put16(out, 1);  // planes
  Put16(out, kBitCount16);
  Put32(out, kBiRgb);
  Put32(out, imageSize);
  Put32(out, 0);  // pixels per metre, x and y: not stated
  Put32(out, 0);
  Put32(out, kColors16);
  Put32(out, 0);  // all colours important
}

void PutPalette(TResourceBytes& out, const TPalette16& palette) {
  // The table stores blue first, so 0x800000 (maroon) is written as 00 00 80 00.
  for (std::uint32_t rgb : palette) {
    out.push_back(static_cast<std::uint8_t>(rgb));        // blue
    out.push_back(static_cast<std::uint8_t>(rgb >> 8));   // green
    out.push_back(static_cast<std::uint8_t>(rgb >> 16));  // red
    out.push_back(0);
  }
}

// 4-bit pixel rows, bottom row first, high nibble the left pixel.
void PutPixels(TResourceBytes& out, const TPixelArt& art, Grid g) {
  std::uint32_t rowBytes = RowBytes(g.width, kBitCount16);
  // The decrement inside the test lets the unsigned y reach row 0 and stop without wrapping.
  for (std::size_t y = g.height; y-- > 0;) {
    TResourceBytes row(rowBytes, 0);
    for (std::uint32_t x = 0; x < g.width; ++x) {
      std::uint8_t index = ColorIndex(art, art.Rows[y][x]);
      // Three pixels with indices 1, 2, 3 give 0x12 0x30 and two zero padding bytes.
      row[x / 2] |= static_cast<std::uint8_t>((x % 2 == 0) ? index << 4 : index);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
}

}  // namespace

// The extern declaration in the header gives this const external linkage; without it the array
// would be local to this file.
const TPalette16 kStandardPalette16 = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                       0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                       0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// A leading '#' always selects lookup by id, so an entry whose name starts with '#' cannot be
// found by that name. The first match wins, and an entry of size 0 gives the same empty span as no
// match.
std::span<const std::uint8_t> FindResource(const TResourceDirectory& directory,
                                           std::string_view name, std::uint16_t type) {
  bool byId = name.starts_with('#');
  std::uint16_t id = 0;
  if (byId) {
    auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), id);
    // The whole rest must be a decimal number that fits 16 bits: "#", "#12x" and "#70000" find
    // nothing.
    if (ec != std::errc() || end != name.data() + name.size()) return {};
  }
  for (std::uint32_t i = 0; i < directory.Count; ++i) {
    const TResourceEntry& e = directory.Entries[i];
    if (e.Type != type) continue;
    bool match =
        byId ? (e.Name == nullptr && e.Id == id) : (e.Name != nullptr && SameText(e.Name, name));
    if (match) return {e.Data, e.Size};
  }
  return {};
}

// Keeps only a view, so the directory's data must outlive the stream and the spans taken from it.
TResourceStream::TResourceStream(const TResourceDirectory& directory, std::string_view name,
                                 std::uint16_t type)
    : FData(FindResource(directory, name, type)) {
  if (FData.empty()) {
    throw EResNotFound("Resource " + std::string(name) + " of type " + std::to_string(type) +
                       " not found");
  }
}

TResourceBytes BuildBitmap16(const TPixelArt& art, const TPalette16& palette) {
  Grid g = CheckArt(art);
  TResourceBytes out;
  // The image size covers the padded rows alone, without header and palette.
  PutInfoHeader(out, g, g.height, RowBytes(g.width, kBitCount16) * g.height);
  PutPalette(out, palette);
  PutPixels(out, art, g);
  return out;
}

TResourceBytes BuildIconImage16(const TPixelArt& art, const TPalette16& palette) {
  Grid g = CheckArt(art);
  std::uint32_t maskRow = RowBytes(g.width, 1);
  TResourceBytes out;
  // A 32 by 32 icon has 16 colour bytes and 4 mask bytes a row, so the size is (16 + 4) * 32 =
  // 640.
  PutInfoHeader(out, g, 2 * g.height, (RowBytes(g.width, kBitCount16) + maskRow) * g.height);
  PutPalette(out, palette);
  PutPixels(out, art, g);
  // The AND mask: a set bit lets the background show through.
  for (std::size_t y = g.height; y-- > 0;) {
    TResourceBytes row(maskRow, 0);
    for (std::uint32_t x = 0; x < g.width; ++x) {
      if (art.Transparent != '\0' && art.Rows[y][x] == art.Transparent) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

TBitmapInfo ReadBitmapInfo(std::span<const std::uint8_t> dib) {
  if (Get32(dib, 0) != kInfoHeaderSize) throw EResourceError("Not a BITMAPINFOHEADER");
  TBitmapInfo info{};
  info.Width = static_cast<std::int32_t>(Get32(dib, 4));
  info.Height = static_cast<std::int32_t>(Get32(dib, 8));
  info.BitCount = static_cast<std::uint16_t>(Get16(dib, 14));
  info.ColorsUsed = Get32(dib, 32);
  // A stored count of 0 means the full table, 1 << 4 = 16 entries for 4-bit pixels. Deeper formats
  // keep 0, and the limit of 8 also keeps the shift in range.
  if (info.ColorsUsed == 0 && info.BitCount <= 8) info.ColorsUsed = 1u << info.BitCount;
  // Only a zero height is refused here; a negative one passes through to the caller.
  if (info.Width <= 0 || info.Height == 0 || info.ColorsUsed > 256) {
    throw EResourceError("Implausible bitmap header");
  }
  return info;
}

// The image must be published as RT_ICON under iconId, since IconFileFromGroup finds it by that
// number.
TResourceBytes BuildGroupIcon(std::span<const std::uint8_t> iconImage, std::uint16_t iconId) {
  TBitmapInfo info = ReadBitmapInfo(iconImage);
  TResourceBytes out;
  Put16(out, 0);  // reserved
  Put16(out, kIconType);
  Put16(out, 1);  // one image
  // The fields are single bytes, and 256 wraps to 0, which is how icon directories write 256.
  out.push_back(static_cast<std::uint8_t>(info.Width));
  // The header's height counts colour and mask rows, so half of it is the visible height.
  out.push_back(static_cast<std::uint8_t>(info.Height / 2));
  out.push_back(static_cast<std::uint8_t>(info.ColorsUsed >= 256 ? 0 : info.ColorsUsed));
  out.push_back(0);
  Put16(out, 1);  // planes
  Put16(out, info.BitCount);
  Put32(out, static_cast<std::uint32_t>(iconImage.size()));
  Put16(out, iconId);
  return out;
}

TResourceBytes BitmapFileFromResource(std::span<const std::uint8_t> bitmap) {
  TBitmapInfo info = ReadBitmapInfo(bitmap);
  // The pixels start after both headers and the colour table: 14 + 40 + 4 * 16 = 118 for 16
  // colours.
  std::uint32_t bitsOffset =
      kFileHeaderSize + kInfoHeaderSize + 4 * (info.BitCount <= 8 ? info.ColorsUsed : 0);
  // The resource has no file header, so that part of the offset is left out of the comparison.
  if (bitsOffset - kFileHeaderSize > bitmap.size()) throw EResourceError("Bitmap cut short");
  TResourceBytes out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<std::uint32_t>(kFileHeaderSize + bitmap.size()));
  Put32(out, 0);  // reserved
  Put32(out, bitsOffset);
  out.insert(out.end(), bitmap.begin(), bitmap.end());
  return out;
}

TResourceBytes IconFileFromGroup(const TResourceDirectory& directory, std::string_view groupName) {
  TResourceStream group(directory, groupName, RT_GROUP_ICON);
  std::span<const std::uint8_t> g = group.Data();
  if (Get16(g, 2) != kIconType) throw EResourceError("Not an icon group");
  std::uint32_t count = Get16(g, 4);
  // Checked once for the whole table, so the entry offsets used in both loops stay inside g.
  if (g.size() < kGroupHeaderSize + count * kGroupEntrySize)
    throw EResourceError("Icon group cut short");
  std::vector<std::span<const std::uint8_t>> images;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The image id is the last field of a group entry, at byte 12 after the 8 shared bytes and the
    // 4-byte size.
    std::uint32_t id = Get16(g, kGroupHeaderSize + i * kGroupEntrySize + 12);
    // The temporary stream may go at once, because its span points into the directory's data. A
    // missing image throws EResNotFound.
    images.push_back(TResourceStream(directory, "#" + std::to_string(id), RT_ICON).Data());
  }
  TResourceBytes out(g.begin(), g.begin() + kGroupHeaderSize);
  // Image data follow the header and all entries, so two images start at 6 + 2 * 16 = 38. If the
  // first has 744 bytes, the second starts at 782.
  auto offset = static_cast<std::uint32_t>(kGroupHeaderSize + count * kIcoEntrySize);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto entry = g.subspan(kGroupHeaderSize + i * kGroupEntrySize, kGroupEntrySize);
    out.insert(out.end(), entry.begin(), entry.begin() + 8);  // size, colours, planes, bits
    // The size comes from the image actually found, not from the group entry, so that it agrees
    // with the running offset.
    Put32(out, static_cast<std::uint32_t>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (auto image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace vcl
