// SPDX-License-Identifier: MIT
// The Dorvent package's resources: its palette bitmap, its icon and its version data.
#include <string_view>
#include <vector>

#include "kelvara/dorvent.h"
#include "vcl/version_info.h"

namespace Kelvara {
namespace {

// One character a pixel; the legend gives each character's place in the standard 16-colour
// palette: k black, n navy, . silver, g gray, b blue, y yellow, w white, r red.
constexpr std::string_view kLegend = "k???n??.gr?yb??w";

// A DIP chip with its pins, a red pin-1 mark and printing, wired to a D-sub port plug.
// clang-format off
constexpr std::string_view kPaletteImage[] = {
    "........................",
    "........................",
    "...gg.gg.gg.gg.gg.gg....",
    "...ww.ww.ww.ww.ww.ww....",
    "..gggggggggggggggggggg..",
    "..kkkkkkkkkkkkkkkkkkkk..",
    "..kkkrkkkkkkkkkkkkkkkk..",
    "....kkkkwwwwwwwwwwkkkk..",
    "....kkkkkkkkkkkkkkkkkk..",
    "..kkkkkkgggggggkkkkkkk..",
    "..kkkkkkkkkkkkkkkkkkkk..",
    "..kkkkkkkkkkkkkkkkkkkk..",
    "...ww.ww.ww.ww.ww.ww....",
    "...gg.gg.gg.gg.gg.gg....",
    "...........kk...........",
    "...........kk...........",
    "...........kk...........",
    ".....bbbbbbbbbbbbbb.....",
    "...ggnnnnnnnnnnnnnngg...",
    "...ggnnynynynynynnngg...",
    "...ggnnnnnnnnnnnnnngg...",
    ".....nnnynynynynnnn.....",
    "......nnnnnnnnnnnn......",
    "........................",
};
// clang-format on

// The same picture at 32 x 32; blanks are transparent.
// clang-format off
constexpr std::string_view kIconImage[] = {
    "                                ",
    "                                ",
    "                                ",
    "    gg  gg  gg  gg  gg  gg  gg  ",
    "    ww  ww  ww  ww  ww  ww  ww  ",
    "    ww  ww  ww  ww  ww  ww  ww  ",
    "    ww  ww  ww  ww  ww  ww  ww  ",
    "  gggggggggggggggggggggggggggg  ",
    "  kkkkkkkkkkkkkkkkkkkkkkkkkkkk  ",
    "  kkkkrrkkkkkkkkkkkkkkkkkkkkkk  ",
    "  kkkkrrkkkkkkkkkkkkkkkkkkkkkk  ",
    "    kkkkkkwwwwwwwwwwwwwwkkkkkk  ",
    "    kkkkkkkkkkkkkkkkkkkkkkkkkk  ",
    "    kkkkkkkkkkkkkkkkkkkkkkkkkk  ",
    "    kkkkkkggggggggggkkkkkkkkkk  ",
    "  kkkkkkkkkkkkkkkkkkkkkkkkkkkk  ",
    "  kkkkkkkkkkkkkkkkkkkkkkkkkkkk  ",
    "  kkkkkkkkkkkkkkkkkkkkkkkkkkkk  ",
    "  kkkkkkkkkkkkkkkkkkkkkkkkkkkk  ",
    "    ww  ww  ww  ww  ww  ww  ww  ",
    "    ww  ww  ww  ww  ww  ww  ww  ",
    "    ww  ww  ww  ww  ww  ww  ww  ",
    "    gg  gg  gg  gg  gg  gg  gg  ",
    "               kk               ",
    "               kk               ",
    "       bbbbbbbbbbbbbbbbbb       ",
    "    gg nnnnnnnnnnnnnnnnnn gg    ",
    "    gg nnynnynnynnynnynnn gg    ",
    "    gg nnnnnnnnnnnnnnnnnn gg    ",
    "       nnnynnynnynnynnynn       ",
    "        nnnnnnnnnnnnnnnn        ",
    "                                ",
};
// clang-format on

vcl::TVersionInfo DorventVersion() {
  vcl::TVersionInfo info;
  info.FileVersion = {1, 0, 0, 0};
  info.ProductVersion = {1, 0, 0, 0};
  info.FileType = vcl::VFT_DLL;
  info.StringTables.push_back({"040904E4",
                               {{"CompanyName", ""},
                                {"FileDescription", ""},
                                {"FileVersion", ""},
                                {"InternalName", ""},
                                {"LegalCopyright", ""},
                                {"LegalTrademarks", ""},
                                {"OriginalFilename", "Dorvent"},
                                {"ProductName", "Kelvara"},
                                {"ProductVersion", ""},
                                {"Comments", ""}}});
  info.Translations.emplace_back(0x0409, 0x04E4);  // US English, code page 1252
  return info;
}

vcl::TResourceEntry Entry(std::uint16_t type, std::uint16_t id, const char* name,
                          const vcl::TResourceBytes& data) {
  return {type, id, name, data.data(), static_cast<std::uint32_t>(data.size())};
}

// Built once, in place: the directory points into the data.
struct Resources {
  Resources()
      : bitmap(vcl::BuildBitmap16({kPaletteImage, kLegend}, vcl::kStandardPalette16)),
        icon(vcl::BuildIconImage16({kIconImage, kLegend, ' '}, vcl::kStandardPalette16)),
        group(vcl::BuildGroupIcon(icon, kMainIconId)),
        version(vcl::BuildVersionInfo(DorventVersion())),
        entries{Entry(vcl::RT_BITMAP, 0, kPaletteBitmapName, bitmap),
                Entry(vcl::RT_ICON, kMainIconId, nullptr, icon),
                Entry(vcl::RT_GROUP_ICON, 0, kMainIconName, group),
                Entry(vcl::RT_VERSION, kVersionId, nullptr, version)},
        directory{static_cast<std::uint32_t>(std::size(entries)), entries} {}
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  const vcl::TResourceBytes bitmap;
  const vcl::TResourceBytes icon;
  const vcl::TResourceBytes group;
  const vcl::TResourceBytes version;
  const vcl::TResourceEntry entries[4];
  const vcl::TResourceDirectory directory;
};

}  // namespace

const vcl::TResourceDirectory& DorventResources() {
  static const Resources resources;
  return resources.directory;
}

}  // namespace Kelvara
